#include "run/run_output.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/system_error.h"

RunOutput::RunOutput(const std::string& path, const RunPlan& plan, std::string_view input)
    : path_(path), plan_(plan) {
  if (!plan.early_echo) return;
  try {
    std::unique_ptr<OutputFile> file = OpenOutputReplacedWhole(path);
    if (file == nullptr) return;
    // A large echo's head is copied through a mapping of the file, on
    // every thread once the run waits for it; the buffer takes the rest
    // from a boundary of its chunks on.
    const size_t head = input.size() / kHeadUnit * kHeadUnit;
    std::unique_ptr<MappedCopy> copy;
    if (head >= kMappedFrom) copy = MappedCopy::Start(file->fd(), input.substr(0, head), path);
    if (copy != nullptr) {
      if (::lseek(file->fd(), static_cast<off_t>(head), SEEK_SET) < 0) {
        FailSystemCall("write", path, errno);
      }
      OpenFile(std::move(file), head);
      echo_.emplace(input, *out_, std::move(copy), plan.threads);
    } else {
      OpenFile(std::move(file));
      echo_.emplace(input, *out_);
    }
    // Where no thread starts, the output is made again in its turn.
    if (!echo_->started()) throw std::runtime_error("no thread for the echo");
  } catch (const std::exception&) {
    // Made again in its turn, after the input is read, and reported there.
    echo_.reset();
    out_.reset();
    file_.reset();
  }
}

OutputBuffer& RunOutput::Open() {
  if (file_ == nullptr) OpenFile(OpenOutput(path_));
  return *out_;
}

void RunOutput::OpenFile(std::unique_ptr<OutputFile> file, uint64_t at) {
  file_ = std::move(file);
  if (plan_.flush_behind) file_->FlushBehind();
  out_.emplace(file_->fd(), plan_.output_name, file_->direct_from(), at);
}
