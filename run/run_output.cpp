#include "run/run_output.h"

#include <exception>
#include <utility>

RunOutput::RunOutput(const std::string& path, const RunPlan& plan, std::string_view input)
    : path_(path), plan_(plan) {
  if (!plan.early_echo) return;
  try {
    std::unique_ptr<OutputFile> file = OpenOutputReplacedWhole(path);
    if (file == nullptr) return;
    OpenFile(std::move(file));
    echo_.emplace(input, *out_);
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

void RunOutput::OpenFile(std::unique_ptr<OutputFile> file) {
  file_ = std::move(file);
  if (plan_.flush_behind) file_->FlushBehind();
  out_.emplace(file_->fd(), plan_.output_name, file_->direct_from());
}
