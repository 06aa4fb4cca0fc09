/*
 * Parses a small text of two relations and checks what comes back: the relations in the order
 * Item, Store, with column names, type codes, the declared size kept as text, and values without
 * quotes.
 */
#include "run/reader.h"

#include <gtest/gtest.h>

#include "run/input_error.h"

namespace {

const char kItems[] =
    "JOIN(Item,Store)\n"
    "\n"
    "Item(No int, Colour char(10), Store int)\n"
    "1,'red',7\n"
    "2,'blue',9\n"
    "\n"
    "Store(Store int, Town char(12))\n"
    "7,'north'\n"
    "9,'south'\n";

TEST(ReadRelationFile, WorkedExample) {
  const RelationFile file = ReadRelationFile(kItems, "items.rel");
  ASSERT_EQ(file.count, 2);
  ASSERT_EQ(file.relations.size(), 2u);
  const PackedRelation& item = file.relations[0];
  EXPECT_EQ(item.nev, "Item");
  ASSERT_EQ(item.width(), 3u);
  EXPECT_EQ(item.oszlopok[1].nev, "Colour");
  EXPECT_EQ(item.oszlopok[1].id, 'S');
  EXPECT_EQ(item.oszlopok[1].meret, "10");
  EXPECT_EQ(item.oszlopok[2].id, 'I');
  EXPECT_EQ(item.rows, 2u);
  EXPECT_EQ(item.Value(1, 1), "blue");
  const PackedRelation& store = file.relations[1];
  EXPECT_EQ(store.rows, 2u);
  EXPECT_EQ(store.Value(1, 1), "south");
}

}  // namespace
