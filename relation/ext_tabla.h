#ifndef NATJOIN_RELATION_EXT_TABLA_H_
#define NATJOIN_RELATION_EXT_TABLA_H_

#include <string>

#include "relation/tabla.h"

/// A relation with the name its header line gave it, as kept in the
/// relation list. The name plays no part in any operator.
struct ExtTabla {
  Tabla tabla;
  std::string nev;
};

#endif  // NATJOIN_RELATION_EXT_TABLA_H_
