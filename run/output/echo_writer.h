#ifndef NATJOIN_RUN_OUTPUT_ECHO_WRITER_H_
#define NATJOIN_RUN_OUTPUT_ECHO_WRITER_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/mapped_copy.h"
#include "base/output_buffer.h"
#include "base/parallel.h"

/// Appends the echo, the input's bytes followed by one line break, to `out`.
void WriteEcho(std::string_view input, OutputBuffer& out);

/// Writes the echo on a thread of its own while the caller goes on with
/// work that does not touch the output.
class EchoWriter {
 public:
  /// Starts WriteEcho(input, out) on a new thread; where none can be
  /// started, writes nothing (started() is false). Until Finish, nothing
  /// else may use `out`; `input` and `out` must outlive this.
  EchoWriter(std::string_view input, OutputBuffer& out);
  /// As above, but the input's first head->size() bytes go through `head`
  /// to the head of the file that `out` writes after them, and only the
  /// rest to `out`. The thread writes that rest, then copies pieces of the
  /// head; Finish copies the pieces left on `threads` threads in all, the
  /// echo's own and the caller's among them.
  EchoWriter(std::string_view input, OutputBuffer& out, std::unique_ptr<MappedCopy> head,
             unsigned threads);
  /// Stops the write at its next piece and waits for it, when Finish was
  /// not called: the run is failing, and what was written is dropped with
  /// the output. A failure to write is dropped too.
  ~EchoWriter();
  EchoWriter(const EchoWriter&) = delete;
  EchoWriter& operator=(const EchoWriter&) = delete;

  /// Whether the write was started on its thread; asked before Finish.
  bool started() const { return task_.started(); }
  /// Waits for the write, helping it on the threads given, and rethrows
  /// its failure (a write error, say). Expects started().
  void Finish();

 private:
  // Bytes written between two looks at the stop token: a failing run need
  // not wait for the echo of a large input.
  static constexpr size_t kPieceBytes = size_t{8} << 20;
  // Declared before the task, which copies through it.
  std::unique_ptr<MappedCopy> head_;
  unsigned threads_ = 1;
  BackgroundTask task_;
};

#endif  // NATJOIN_RUN_OUTPUT_ECHO_WRITER_H_
