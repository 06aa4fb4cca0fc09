/*
 * Folds the inputs from the left, moving the running result and the next input into each join,
 * which fills a fresh Tabla because a JoinFunction expects an empty one.
 */
#include "operators/join_list.h"

#include <utility>

#include "operators/lex_rendez.h"

Tabla JoinList(std::vector<Tabla> inputs, JoinFunction join, bool order_columns,
               std::vector<uint64_t>* sizes) {
  Tabla joined = std::move(inputs.at(0));
  if (sizes != nullptr) sizes->assign(1, static_cast<uint64_t>(joined.sorSzam));
  for (size_t k = 1; k < inputs.size(); ++k) {
    Tabla next;
    join(next, std::move(joined), std::move(inputs[k]));
    joined = std::move(next);
    if (sizes != nullptr) sizes->push_back(static_cast<uint64_t>(joined.sorSzam));
  }
  if (!order_columns) return joined;
  Tabla ordered;
  LexRendez(ordered, std::move(joined));
  return ordered;
}
