#include "run/output/echo_writer.h"

#include <system_error>
#include <utility>

#include "base/start_thread.h"

void WriteEcho(std::string_view input, OutputBuffer& out) {
  out.Append(input);
  out.Put('\n');
}

EchoWriter::EchoWriter(std::string_view input, OutputBuffer& out) {
  try {
    thread_ = StartThread([this, input, &out] {
      try {
        for (size_t at = 0; at < input.size(); at += kPieceBytes) {
          if (stop_.load(std::memory_order_relaxed)) return;
          out.Append(input.substr(at, kPieceBytes));
        }
        out.Put('\n');
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread: the caller writes the echo in its turn.
  }
}

EchoWriter::~EchoWriter() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void EchoWriter::Finish() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}
