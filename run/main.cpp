// natjoin INPUT OUTPUT: writes a copy of the relation file INPUT followed by
// the natural join of its relations, as the relation `result`, to OUTPUT.

#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "run/atomic_output.h"
#include "run/input_error.h"
#include "run/input_file.h"
#include "run/join_pass.h"
#include "run/output_buffer.h"
#include "run/reader.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

int Run(const std::string& input_path, const std::string& output_path, RunStage& stage) {
  stage.what = "reading " + input_path;
  struct stat input_info;
  const std::string input = ReadWholeFile(input_path, &input_info);
  if (NamesSameFile(output_path, input_info)) {
    throw std::runtime_error("the output " + output_path + " is the input file " + input_path +
                             "; writing it would destroy the input");
  }
  const RelationFile file = ReadRelationFile(input, input_path);

  stage.what = "creating " + output_path;
  AtomicOutput output(output_path);
  OutputBuffer out(output.fd(), output_path);
  WriteJoinOutput(input, file, out, stage);
  stage.what = "closing " + output_path;
  output.Commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: natjoin INPUT OUTPUT\n";
    return kUsage;
  }
  RunStage stage;
  try {
    return Run(argv[1], argv[2], stage);
  } catch (const InputError& e) {
    std::cerr << "natjoin: " << e.Describe() << '\n';
  } catch (const std::bad_alloc&) {
    std::cerr << "natjoin: out of memory while " << stage.what << '\n';
  } catch (const std::exception& e) {
    std::cerr << "natjoin: " << e.what() << '\n';
  }
  return kFailure;
}
