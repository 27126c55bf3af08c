#include "hollin/output_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hollin/failure.h"

namespace hollin {
namespace {

bool is_folder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFolder::OutputFolder(std::string path, std::string option)
    : path_(std::move(path)), option_(std::move(option)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  make_folder(path_);
  // Writable: a file can be made in it (also under permissions that access()
  // does not see, such as a read-only mount).
  std::string probe = path_ + "/.hollin-XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0)
    throw Failure("hollin: " + option_ + " " + path_ +
                  ": cannot be written: " + std::strerror(errno) + "\n");
  close(fd);
  unlink(probe.c_str());
}

void OutputFolder::make_folder(const std::string& path) {
  if (is_folder(path)) return;
  if (exists(path)) throw Failure("hollin: " + option_ + " " + path + ": is not a folder\n");
  const std::string parent = parent_of(path);
  if (parent != path) make_folder(parent);
  if (mkdir(path.c_str(), 0777) != 0)
    throw Failure("hollin: " + option_ + " " + path + ": cannot be made: " + std::strerror(errno) +
                  "\n");
  made_.push_back(path);
}

OutputFolder::~OutputFolder() {
  if (committed_) return;
  for (const auto& file : files_) unlink(file.first.c_str());
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
}

std::string OutputFolder::stage(const std::string& name) {
  const std::string final_path = path_ + "/" + name;
  const std::string folder = parent_of(final_path);
  make_folder(folder);
  const std::string base = final_path.substr(folder.size() + 1);
  // Hidden, and with the final name's extension kept at its end.
  const std::string temporary =
      folder + "/.hollin-" + std::to_string(static_cast<long>(getpid())) + "-" + base;
  files_.emplace_back(temporary, final_path);
  return temporary;
}

void OutputFolder::check_spares(const std::vector<std::string>& names, const std::string& input,
                                const std::string& what) const {
  for (const auto& name : names) {
    std::error_code error;
    if (!std::filesystem::equivalent(path_ + "/" + name, input, error)) continue;
    throw Failure("hollin: " + option_ + " " + path_ + ": " + name + " would replace " + what +
                  " " + input + "\n");
  }
}

void OutputFolder::commit() {
  for (const auto& [temporary, final_path] : files_) {
    if (std::rename(temporary.c_str(), final_path.c_str()) != 0)
      throw Failure("hollin: cannot rename " + temporary + " to " + final_path + ": " +
                    std::strerror(errno) + "\n");
  }
  committed_ = true;
}

}  // namespace hollin
