/*
 * Exercises the column type's typed appends: which type code accepts which call, the exact bytes
 * written on a mismatch, and how much input the acknowledgement consumes. Most tests hand the
 * appends string streams and then compare the column's values, the output and the unread input
 * together. Two small stream buffers check the order of events, since final contents alone cannot
 * show that the message was flushed before the read. The last test swaps the buffers of std::cout
 * and std::cin to reach the default arguments.
 */
#include "relation/belso.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The mismatch messages byte for byte: single-byte text with the accented
// a as 0xE1.
const std::string kIntMessage = "HIBA!! Integerbe akart\xE1l Stringet tenni!";
const std::string kStrMessage = "HIBA!! Stringbe akart\xE1l Integert tenni!";

// Drains what is left in `in`. The stream buffer iterator does not skip whitespace, so a newline
// left behind shows in the result.
std::string Rest(std::istream& in) {
  in.clear();
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Belso, NewColumnIsEmpty) {
  const Belso column;
  EXPECT_EQ(column.meret, "");
  EXPECT_EQ(column.nev, "");
  EXPECT_TRUE(column.ertekek.empty());
}

TEST(Belso, SetIdAndSetNev) {
  Belso column;
  column.SetId('S');
  column.SetNev("Colour");
  EXPECT_EQ(column.id, 'S');
  EXPECT_EQ(column.nev, "Colour");
  column.SetNev("");
  EXPECT_EQ(column.nev, "");
}

TEST(Belso, MismatchMessagesAreExactBytes) {
  // Each accented letter counts as one byte; encoded as UTF-8 it would take two, giving 41 here
  // and 40 below.
  EXPECT_EQ(kIntMessage.size(), 40u);
  EXPECT_EQ(kStrMessage.size(), 39u);
  EXPECT_EQ(std::string(kIntMismatchMessage), kIntMessage);
  EXPECT_EQ(std::string(kStrMismatchMessage), kStrMessage);
}

TEST(Belso, TypedInsertion) {
  enum Op { kInt, kStr };
  const struct {
    const char* what;
    Op op;
    char id;
    std::string input;       // standard input before the call
    bool accepted;           // value appended
    std::string written;     // standard output after the call
    std::string input_left;  // standard input after the call
  } cases[] = {
      {"int into int", kInt, 'I', "q\n", true, "", "q\n"},
      {"int into char", kInt, 'S', "q\n", false, kIntMessage, "\n"},
      {"int into untyped", kInt, ' ', "q\n", false, kIntMessage, "\n"},
      {"str into char", kStr, 'S', "q\n", true, "", "q\n"},
      {"str into int", kStr, 'I', "q\n", false, kStrMessage, "\n"},
      {"str into untyped", kStr, ' ', "q\n", false, kStrMessage, "\n"},
      {"lower-case codes are no types", kInt, 'i', "q", false, kIntMessage, ""},
      {"blanks and line breaks skipped", kInt, 'S', " \t\n\n qr\n", false, kIntMessage, "r\n"},
      {"rest of the line stays", kStr, 'I', "abc def\n", false, kStrMessage, "bc def\n"},
      {"end of input returns at once", kInt, 'S', "", false, kIntMessage, ""},
      {"only blanks before the end", kStr, ' ', "  \n\t", false, kStrMessage, ""},
  };
  for (const auto& c : cases) {
    Belso column;
    column.SetId(c.id);
    // With two values already present, the comparison shows that an accepted value goes last and
    // that a rejected one disturbs nothing.
    column.ertekek = {"1", "2"};
    std::ostringstream out;
    std::istringstream in(c.input);
    if (c.op == kInt) {
      column.BeteszInt("7", out, in);
    } else {
      column.BeteszStr("7", out, in);
    }
    const std::vector<std::string> expected =
        c.accepted ? std::vector<std::string>{"1", "2", "7"} : std::vector<std::string>{"1", "2"};
    EXPECT_EQ(column.ertekek, expected) << c.what;
    EXPECT_EQ(out.str(), c.written) << c.what;
    EXPECT_EQ(Rest(in), c.input_left) << c.what;
  }
}

// Keeps what is written in its own buffer until the stream is flushed.
class HeldOutput : public std::streambuf {
 public:
  // What had been written up to the latest flush.
  std::string delivered;

 protected:
  // No put area is ever set, so each write arrives here or in xsputn and none bypasses held_.
  // Returning not_eof reports success even when `ch` is eof.
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) held_.push_back(static_cast<char>(ch));
    return traits_type::not_eof(ch);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    held_.append(s, static_cast<size_t>(n));
    return n;
  }
  // Reached through std::ostream::flush; the one place where text moves from held_ to delivered.
  int sync() override {
    delivered += held_;
    held_.clear();
    return 0;
  }

 private:
  std::string held_;
};

// An input that records what had reached the output when it was first read.
class WatchingInput : public std::streambuf {
 public:
  WatchingInput(const HeldOutput& output, std::string text)
      : output_(output), text_(std::move(text)) {}
  std::string seen_at_first_read;
  bool read = false;

 protected:
  // The get area starts out empty, so the first extraction has to come through here, and the
  // snapshot is taken before any character is handed over. Once the text is used up, a later call
  // reports end of input.
  int_type underflow() override {
    if (!read) {
      read = true;
      seen_at_first_read = output_.delivered;
      setg(text_.data(), text_.data(), text_.data() + text_.size());
    }
    if (gptr() == egptr()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Held by reference to see the output as it stands at the first read, so the HeldOutput must
  // outlive this object.
  const HeldOutput& output_;
  std::string text_;
};

TEST(Belso, MismatchFlushesTheMessageBeforeReading) {
  for (const bool int_op : {true, false}) {
    HeldOutput held;
    std::ostream out(&held);
    WatchingInput watching(held, "x\n");
    // A newly built istream is tied to no output, so reading from it flushes nothing by itself:
    // only the explicit flush can fill `delivered`.
    std::istream in(&watching);
    Belso column;
    column.SetId(int_op ? 'S' : 'I');
    if (int_op) {
      column.BeteszInt("1", out, in);
    } else {
      column.BeteszStr("1", out, in);
    }
    EXPECT_TRUE(watching.read);
    EXPECT_EQ(watching.seen_at_first_read, int_op ? kIntMessage : kStrMessage);
  }
}

// Each mismatch consumes one non-blank character, not a line. With "a\nb\n" the second call skips
// the newline and takes 'b', leaving "\n"; with "a" it finds the input at its end, yet its message
// is still written.
TEST(Belso, TwoMismatchesInARow) {
  const struct {
    std::string input;
    std::string input_left;
  } cases[] = {
      // The second mismatch takes the second character of the first line.
      {"ab\ncd\n", "\ncd\n"},
      {"a\nb\n", "\n"},
      {"a", ""},
  };
  for (const auto& c : cases) {
    Belso column;
    column.SetId('I');
    std::ostringstream out;
    std::istringstream in(c.input);
    column.BeteszStr("x", out, in);
    column.BeteszStr("y", out, in);
    EXPECT_EQ(out.str(), kStrMessage + kStrMessage) << c.input;
    EXPECT_EQ(Rest(in), c.input_left) << c.input;
    EXPECT_TRUE(column.ertekek.empty());
  }
}

TEST(Belso, MismatchUsesTheConsoleByDefault) {
  std::ostringstream out;
  std::istringstream in("zy");
  std::streambuf* const old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const old_in = std::cin.rdbuf(in.rdbuf());
  Belso column;
  column.SetId('S');
  column.BeteszInt("1");
  column.BeteszStr("abc");
  // The console streams get their own buffers back before `out` and `in` are destroyed; otherwise
  // they would point at dead buffers.
  std::cout.rdbuf(old_out);
  std::cin.rdbuf(old_in);
  EXPECT_EQ(out.str(), kIntMessage);
  // The mismatch took 'z'; the accepted append read nothing, so 'y' remains.
  EXPECT_EQ(Rest(in), "y");
  EXPECT_EQ(column.ertekek, std::vector<std::string>{"abc"});
}

}  // namespace
