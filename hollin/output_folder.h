// A folder that receives finished files only: each file is written under a
// temporary name beside its final one and renamed into place when every
// file of the run is complete (commit).  Without commit (a failure, a
// stop signal) the destructor removes the temporary files and the folders
// that this object made, so the folder is left as it was found.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hollin {

class OutputFolder {
 public:
  // `option` names the folder in messages ("--output").  Makes the folder
  // (and missing parents) when it does not exist, and checks that it is a
  // folder that can be written; throws Failure otherwise.
  OutputFolder(std::string path, std::string option);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return path_; }

  // The path to write `name` at until commit; `name` may lie in a
  // subfolder ("disc2/vcd_image.bin"), which is made here.  The path does
  // not exist yet.
  std::string stage(const std::string& name);

  // Throws Failure when renaming a file of `names` into place would replace
  // `input` (the same file under any name, as through a link), which the
  // message calls `what` ("the video").
  void check_spares(const std::vector<std::string>& names, const std::string& input,
                    const std::string& what) const;

  // Renames every staged file to its final name.
  void commit();

 private:
  void make_folder(const std::string& path);

  std::string path_;
  std::string option_;
  std::vector<std::string> made_;                           // folders, in the order made
  std::vector<std::pair<std::string, std::string>> files_;  // temporary name, final name
  bool committed_ = false;
};

}  // namespace hollin
