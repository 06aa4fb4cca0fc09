// Big and strange relation files run in memory from reading to the result
// block: many relations, wide relations, many shared names, and every byte
// the format lets names and values hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_buffer.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "tests/whole_run_check.h"

namespace {

// The result block (what follows the echo) of the relation file `text`.
std::string ResultBlock(const std::string& text) {
  const RelationFile file = ReadRelationFile(text, "limits.rel");
  std::string output;
  OutputBuffer out(&output);
  WriteJoinOutput(text, file, {}, out);
  EXPECT_TRUE(output.compare(0, text.size() + 1, text + "\n") == 0) << "the echo is not the input";
  return output.substr(std::min(output.size(), text.size() + 1));
}

// "JOIN(R0,R1,...)" and the ignored second line, for `count` relations.
std::string FirstLines(size_t count) {
  std::string text = "JOIN(";
  for (size_t i = 0; i < count; ++i)
    text += (i > 0 ? "," : "") + std::string("R") + std::to_string(i);
  return text + ")\n\n";
}

// Builds the header "result(...)" for `names` (all int columns) in byte order.
std::string IntHeader(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string header = "result(";
  for (size_t i = 0; i < names.size(); ++i) header += (i > 0 ? ", " : "") + names[i] + " int";
  return header + ")\n";
}

TEST(Limits, HundredsOfRelationsInAChain) {
  // Relation i has the key K shared by all and its own column Ci; each has
  // one matching row and one that matches nothing.
  constexpr size_t kRelations = 400;
  std::string text = FirstLines(kRelations);
  std::vector<std::string> names = {"K"};
  for (size_t i = 0; i < kRelations; ++i) {
    const std::string c = "C" + std::to_string(i);
    names.push_back(c);
    text += "R" + std::to_string(i) + "(K int, " + c + " int)\n1," + std::to_string(i) + "\n" +
            std::to_string(i + 2) + ",0\n\n";
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::string row;
  for (const std::string& name : sorted) {
    row += (row.empty() ? "" : ",") + (name == "K" ? std::string("1") : name.substr(1));
  }
  EXPECT_EQ(DescribeDifference(ResultBlock(text), IntHeader(names) + row + "\n"), "");
}

TEST(Limits, ThousandsOfColumnsAndHundredsSharedInOneStep) {
  // A has columns A0..A2999 and S0..S499, B has S0..S499 and B0..B2999; the
  // one row of each agrees on every S column, the second row of B on none.
  constexpr int kOwn = 3000;
  constexpr int kShared = 500;
  std::vector<std::string> names;
  std::string a_header = "A(";
  std::string a_row;
  std::string b_header = "B(";
  std::string b_row;
  std::string b_other;
  for (int i = 0; i < kOwn; ++i) {
    names.push_back("A" + std::to_string(i));
    names.push_back("B" + std::to_string(i));
    a_header += "A" + std::to_string(i) + " int, ";
    a_row += std::to_string(i) + ",";
  }
  for (int i = 0; i < kShared; ++i) {
    names.push_back("S" + std::to_string(i));
    a_header += "S" + std::to_string(i) + (i + 1 < kShared ? " int, " : " int)\n");
    a_row += "s" + std::to_string(i) + (i + 1 < kShared ? "," : "\n");
    b_header += "S" + std::to_string(i) + " int, ";
    b_row += "s" + std::to_string(i) + ",";
    b_other += "t" + std::to_string(i) + ",";
  }
  for (int i = 0; i < kOwn; ++i) {
    b_header += "B" + std::to_string(i) + (i + 1 < kOwn ? " int, " : " int)\n");
    b_row += "-" + std::to_string(i) + (i + 1 < kOwn ? "," : "\n");
    b_other += "0" + std::string(i + 1 < kOwn ? "," : "\n");
  }
  const std::string text = FirstLines(2) + a_header + a_row + "\n" + b_header + b_other + b_row;

  // Expected row: each column's value, in the order of the sorted names.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::string row;
  for (const std::string& name : sorted) {
    const std::string number = name.substr(1);
    const std::string value = name[0] == 'A'   ? number
                              : name[0] == 'B' ? "-" + number
                                               : "s" + number;
    row += (row.empty() ? "" : ",") + value;
  }
  EXPECT_EQ(DescribeDifference(ResultBlock(text), IntHeader(names) + row + "\n"), "");
}

TEST(Limits, EveryByteInNamesAndValues) {
  // Column names: one byte each, every byte but the space (which ends a
  // name) and the line break. Values: every byte but the comma, the quote
  // and the line break, after the column's number. Both relations declare all the names, so the
  // step shares 253 of them.
  std::vector<std::string> names;
  for (int b = 1; b <= 0xFF; ++b) {
    if (b != ' ' && b != '\n') names.emplace_back(1, static_cast<char>(b));
  }
  std::string value_bytes;
  for (int b = 1; b <= 0xFF; ++b) {
    if (b != ',' && b != '\'' && b != '\n') value_bytes += static_cast<char>(b);
  }
  auto relation = [&](const std::string& name) {
    std::string text = name + "(";
    std::string row;
    for (size_t i = 0; i < names.size(); ++i) {
      text += names[i] + " char(" + std::to_string(i) + ")" + (i + 1 < names.size() ? ", " : ")\n");
      row += "'" + std::to_string(i) + value_bytes + "'" + (i + 1 < names.size() ? "," : "\n");
    }
    return text + row;
  };
  const std::string text = FirstLines(2) + relation("\x01\xff") + "\n" + relation("\x80 B");

  // Names placed in unsigned byte order; each keeps its declared size.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return static_cast<unsigned char>(names[a][0]) < static_cast<unsigned char>(names[b][0]);
  });
  std::string header = "result(";
  std::string row;
  for (size_t i : order) {
    header += (header.size() > 7 ? ", " : "") + names[i] + " char(" + std::to_string(i) + ")";
    row += (row.empty() ? "'" : ",'") + std::to_string(i) + value_bytes + "'";
  }
  EXPECT_EQ(DescribeDifference(ResultBlock(text), header + ")\n" + row + "\n"), "");
}

}  // namespace
