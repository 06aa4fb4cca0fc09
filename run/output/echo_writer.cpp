#include "run/output/echo_writer.h"

void WriteEcho(std::string_view input, OutputBuffer& out) {
  out.Append(input);
  out.Put('\n');
}

EchoWriter::EchoWriter(std::string_view input, OutputBuffer& out) {
  // Where no thread starts, the caller writes the echo in its turn.
  task_.Start([input, &out](std::stop_token stop) {
    for (size_t at = 0; at < input.size(); at += kPieceBytes) {
      if (stop.stop_requested()) return;
      out.Append(input.substr(at, kPieceBytes));
    }
    out.Put('\n');
  });
}

EchoWriter::~EchoWriter() = default;

void EchoWriter::Finish() { task_.Join(); }
