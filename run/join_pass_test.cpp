/*
 * Checks that two separate ways to the natural join print the same result block, byte for byte.
 * One has WriteJoinOutput stream the echo and the rows from the packed relations; the other turns
 * the file into a relation list, joins it with JoinPass and hands the finished table to
 * WriteResultBlock. One expected block serves both, so neither row order nor quoting can drift
 * apart between them.
 */
#include "run/join_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/output_buffer.h"
#include "run/input/reader.h"
#include "run/output/result_writer.h"

namespace {

// The whole output of the streaming path: the echo, then the result block.
std::string StreamedOutput(std::string_view text, uint64_t* rows) {
  // The text goes to the join along with the parsed file, because the echo is copied from it and
  // not rebuilt from the relations.
  const RelationFile file = ReadRelationFile(text, "t.rel");
  std::string output;
  OutputBuffer out(&output);
  *rows = WriteJoinOutput(text, file, {}, out);
  return output;
}

// The result block of the relation-list path: JoinPass, then the writer.
std::string BuiltBlock(std::string_view text) {
  const Tabla result = JoinPass(ToRelationList(ReadRelationFile(text, "t.rel")));
  std::string block;
  OutputBuffer out(&block);
  WriteResultBlock(result, out);
  // What the buffer still holds must reach `block` before the return, which takes the string while
  // `out` is alive.
  out.Flush();
  return block;
}

// Rows are expected in nested list order, the first relation outermost. In the three-relation case
// R (2, 1) times S (20, 10) gives 2,20, then 2,10, 1,20 and 1,10; T then adds q to each row with A
// = 2, and p and r, in that order, to each with A = 1, six rows in all.
TEST(JoinPass, ResultBlocksOfBothPaths) {
  const struct {
    const char* what;
    std::string_view text;
    std::string block;
  } cases[] = {
      {"items",
       "JOIN(Item,Store)\n\nItem(No int, Colour char(10), Store int)\n1,'red',7\n2,'blue',9\n\n"
       "Store(Store int, Town char(12))\n7,'north'\n9,'south'\n",
       "result(Colour char(10), No int, Store int, Town char(12))\n'red',1,7,'north'\n"
       "'blue',2,9,'south'\n"},
      {"one row of the first input matching two of the second",
       "JOIN(People,Codes)\n\nPeople(Name char(10), Id int)\nAnn,1\nBob,2\nCy,3\n\n"
       "Codes(Id int, Code char(4))\n1,dev\n3,ops\n1,qa\n",
       "result(Code char(4), Id int, Name char(10))\n'dev',1,'Ann'\n'qa',1,'Ann'\n"
       "'ops',3,'Cy'\n"},
      {"no shared name: the product, first input outer",
       "JOIN(R,S)\n\nR(A int)\n1\n2\n\nS(B char(1))\nx\ny\n",
       "result(A int, B char(1))\n1,'x'\n1,'y'\n2,'x'\n2,'y'\n"},
      {"shared name, no agreeing rows: header alone",
       "JOIN(R,S)\n\nR(A int, B char(1))\n1,x\n\nS(B char(1), C int)\ny,2\n",
       "result(A int, B char(1), C int)\n"},
      {"three relations with a product step: rows in list order",
       "JOIN(R,S,T)\n\nR(A int)\n2\n1\n\nS(B int)\n20\n10\n\nT(A int, C char(1))\n1,p\n2,q\n1,r\n",
       "result(A int, B int, C char(1))\n2,20,'q'\n2,10,'q'\n1,20,'p'\n1,20,'r'\n1,10,'p'\n"
       "1,10,'r'\n"},
      {"a shared column keeps the first input's declaration",
       "JOIN(R,S)\n\nR(Id int, N char(2))\n1,a\n\nS(Id char(3), M int)\n1,5\n",
       "result(Id int, M int, N char(2))\n1,5,'a'\n"},
      {"values compare as exact texts",
       "JOIN(R,S)\n\nR(K char(2))\n1\n01\na\n' a'\n\nS(K char(2), V int)\n1,1\nA,2\na,3\n",
       "result(K char(2), V int)\n'1',1\n'a',3\n"},
      {"a name twice within one input and nothing shared: kept twice",
       "JOIN(R,S)\n\nR(A int, A int)\n1,2\n\nS(B char(1))\nx\n",
       "result(A int, A int, B char(1))\n1,2,'x'\n"},
      {"a name twice within one input beside a shared one is compared too",
       "JOIN(R,S)\n\nR(A int, A int, B char(1))\n1,1,x\n1,2,x\n\nS(B char(1))\nx\n",
       "result(A int, B char(1))\n1,'x'\n"},
      {"a relation without rows empties the result",
       "JOIN(R,S,T)\n\nR(A int)\n1\n\nS(B int)\n\nT(C int)\n3\n", "result(A int, B int, C int)\n"},
      {"one relation: its columns ordered by name", "JOIN(A)\n\nA(X int, B char(2))\n1,2\n3,4\n",
       "result(B char(2), X int)\n'2',1\n'4',3\n"},
      {"names in byte order, whatever their first letter",
       "JOIN(T)\n\nT(b int, B int, Zeta int, A2 int, A10 int, Kor int, KOR int)\n1,2,3,4,5,6,7\n",
       "result(A10 int, A2 int, B int, KOR int, Kor int, Zeta int, b int)\n5,4,2,7,6,3,1\n"},
      {"the last row line without a line break is not joined",
       "JOIN(R,S)\n\nR(A int)\n1\n\nS(B int)\n2", "result(A int, B int)\n"},
      {"CRLF input", "JOIN(R,S)\r\n\r\nR(A int)\r\n1\r\n\r\nS(B char(1))\r\nx\r\n",
       "result(A int, B char(1))\n1,'x'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t rows = 0;
    const std::string output = StreamedOutput(c.text, &rows);
    // The echo is the input's bytes and one line break.
    EXPECT_EQ(output, std::string(c.text) + "\n" + c.block);
    // Each row ends in one line break, and so does the header, which is taken off: seven breaks
    // are six rows, and a header alone gives 0.
    EXPECT_EQ(rows, static_cast<uint64_t>(std::count(c.block.begin(), c.block.end(), '\n') - 1));
    EXPECT_EQ(BuiltBlock(c.text), c.block);
  }
}

}  // namespace
