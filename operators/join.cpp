/*
 * Computes the natural join of two tables in two ways. Join packs both inputs, runs them as a
 * JoinChain of two relations and appends the values of each result tuple column by column.
 * JoinViaProduct composes the product, selection and projection operators instead.
 */
#include "operators/join.h"

#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "engine/join_chain.h"
#include "operators/direkt_szorzat.h"
#include "operators/projekcio.h"
#include "operators/szigma.h"
#include "relation/packed_relation.h"
#include "relation/packed_view.h"

void Join(Tabla& out, Tabla first, Tabla second) {
  const PackedRelation left = PackedView(first);
  const PackedRelation right = PackedView(second);
  const PackedRelation* inputs[] = {&left, &right};
  const JoinChain chain({inputs[0], inputs[1]});
  const std::vector<ColumnRef>& columns = chain.plan().columns;

  // The columns of `out` are added in the order of `columns`, before the run, because the callback
  // writes to them by the same index c.
  const Tabla* declared[] = {&first, &second};
  for (ColumnRef ref : columns)
    out.Betesz(DeclarationOf(declared[ref.relation]->oszlopok[ref.column]));
  const uint64_t rows = chain.Run([&](const uint64_t* tuple) {
    for (size_t c = 0; c < columns.size(); ++c) {
      out.oszlopok[c].ertekek.emplace_back(chain.Value(tuple, columns[c]));
    }
  });
  // sorSzam holds 32 bits, and the count is known only when the run ends.
  if (rows > INT32_MAX) throw std::length_error("join result has too many rows");
  out.oszlopSzam = static_cast<int32_t>(columns.size());
  out.sorSzam = static_cast<int32_t>(rows);
}

void JoinViaProduct(Tabla& out, Tabla first, Tabla second) {
  bool shared = false;
  for (int32_t i = 0; i < first.oszlopSzam && !shared; ++i) {
    for (int32_t j = 0; j < second.oszlopSzam && !shared; ++j) {
      shared = first.oszlopok[i].nev == second.oszlopok[j].nev;
    }
  }
  // With no shared name there is nothing to select on and no repeated column to drop.
  if (!shared) {
    DirektSzorzat(out, std::move(first), std::move(second));
    return;
  }
  Tabla product;
  DirektSzorzat(product, std::move(first), std::move(second));
  Tabla selected;
  Szigma(selected, std::move(product));
  Projekcio(out, std::move(selected));
}
