/*
 * Checks the exact bytes WriteCsvRecord produces, by collecting each record in a string and
 * comparing it with a table of expected texts.
 */
#include "run/output/csv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Record(const std::vector<std::string_view>& fields) {
  std::string text;
  OutputBuffer out(&text);
  WriteCsvRecord(fields, out);
  // Without this flush the string would still be empty, since records this short wait in the
  // buffer until a whole chunk has gathered.
  out.Flush();
  return text;
}

TEST(WriteCsvRecord, QuotesOnlyWhereAFieldNeedsThem) {
  const struct {
    std::vector<std::string_view> fields;
    std::string record;
  } cases[] = {
      {{"a", "b c", " d "}, "a,b c, d \n"},
      {{"a,b"}, "\"a,b\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"\""}, "\"\"\"\"\n"},
      {{"a\rb", "x"}, "\"a\rb\",x\n"},
      {{"a\nb"}, "\"a\nb\"\n"},
      {{"", "", ""}, ",,\n"},
      // An empty line would read as no record at all.
      {{""}, "\"\"\n"},
      {{"'quoted'", "tab\there"}, "'quoted',tab\there\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Record(c.fields), c.record) << c.record;
}

}  // namespace
