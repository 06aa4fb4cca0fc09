#include "relation/belso.h"

namespace {

// Reports a type mismatch and waits for the user to acknowledge it with one
// non-blank character; at the end of input it returns at once.
void ReportMismatch(const char* message, std::ostream& out, std::istream& in) {
  out << message;
  out.flush();
  char discarded = 0;
  in >> discarded;
}

}  // namespace

void Belso::BeteszInt(std::string value, std::ostream& out, std::istream& in) {
  if (id == 'I') {
    ertekek.push_back(std::move(value));
    return;
  }
  ReportMismatch(kIntMismatchMessage, out, in);
}

void Belso::BeteszStr(std::string value, std::ostream& out, std::istream& in) {
  if (id == 'S') {
    ertekek.push_back(std::move(value));
    return;
  }
  ReportMismatch(kStrMismatchMessage, out, in);
}
