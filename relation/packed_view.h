#ifndef NATJOIN_RELATION_PACKED_VIEW_H_
#define NATJOIN_RELATION_PACKED_VIEW_H_

#include "relation/packed_relation.h"
#include "relation/tabla.h"

/// A packed copy of the well-formed relation `t`, holding its own text.
PackedRelation PackedView(const Tabla& t);

#endif  // NATJOIN_RELATION_PACKED_VIEW_H_
