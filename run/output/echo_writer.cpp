#include "run/output/echo_writer.h"

#include <utility>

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

EchoWriter::EchoWriter(std::string_view input, OutputBuffer& out, std::unique_ptr<MappedCopy> head,
                       unsigned threads)
    : head_(std::move(head)), threads_(threads) {
  MappedCopy* const copy = head_.get();
  task_.Start([input, &out, copy](std::stop_token stop) {
    // The tail first: the buffer is the caller's again once Finish returns,
    // while the head's pieces are still being copied by Finish's threads.
    out.Append(input.substr(copy->size()));
    out.Put('\n');
    copy->CopyPieces(stop);
  });
}

EchoWriter::~EchoWriter() = default;

void EchoWriter::Finish() {
  // The pieces left are copied on every thread the run has, the echo's
  // own still copying among them: nothing else works meanwhile.
  if (head_ != nullptr && threads_ > 1) {
    RunOnThreads(threads_ - 1, [this](size_t) { head_->CopyPieces(); });
  }
  task_.Join();
  head_.reset();
}
