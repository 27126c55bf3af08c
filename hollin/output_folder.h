// A folder that receives finished files only, all at once or not at all.
// Each file is written under a temporary name beside its final one
// (".hollin-PID-NAME") and renamed into place when every file of the run
// is complete (commit).  Without commit (a failure, a stop signal) the
// destructor removes the temporary files and the folders that this object
// made, so the folder is left as it was found.
//
// The commit is ordered so that the folder never holds a TOC or cue sheet
// that does not describe the image beside it:
//   1. every staged file, then its folder, is synced;
//   2. a journal ".hollin-PID-commit" names the files of the commit;
//   3. the old TOCs and cue sheets, then the old other files, move aside
//      (".hollin-PID-old-NAME");
//   4. the new images (and other files), then the new TOCs and cue
//      sheets, are renamed into place;
//   5. the old files, then the journal, are removed.
// A commit that fails undoes its steps; one cut short (SIGKILL, a crash)
// is finished by the next hollin that takes the folder, from the journal.
// A hollin holds a lock on the folder (".hollin-lock", with its PID) for
// its whole life; a lock whose process is gone is taken over.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace hollin {

class OutputFolder {
 public:
  enum class Lock { Take, HeldAlready };

  // `option` names the folder in messages ("--output").  Makes the folder
  // (and missing parents) when it does not exist, locks it (unless another
  // OutputFolder of this run holds it already), finishes or removes what a
  // hollin that no longer runs left in it, and checks that it is a folder
  // that can be written; throws Failure otherwise.
  OutputFolder(std::string path, std::string option, Lock lock = Lock::Take);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return path_; }

  // Throws Failure unless each of `names` (relative paths, "disc2/vcd.toc")
  // can be put into place: its folder is a folder that can be written, or
  // can be made, and the name itself is not a folder.
  void check_targets(const std::vector<std::string>& names) const;

  // The subfolders "discN" of the folder that none of `names` lies in,
  // sorted by N: the discs of an earlier, larger set.
  std::vector<std::string> other_discs(const std::vector<std::string>& names) const;

  // The path to write `name` at until commit; `name` may lie in a
  // subfolder ("disc2/vcd_image.bin"), which is made here.  The path does
  // not exist yet.
  std::string stage(const std::string& name);

  // Throws Failure when renaming a file of `names` into place would replace
  // `input` (the same file under any name, as through a link), which the
  // message calls `what` ("the video").
  void check_spares(const std::vector<std::string>& names, const std::string& input,
                    const std::string& what) const;

  // Puts every staged file into place as described above; on a failure
  // the folder is as it was and Failure is thrown.  `before_step`, when
  // set, is called with the number of each step (0, 1, ...) before it is
  // taken, so that a test can cut the commit short at any step.
  void commit(const std::function<void(int)>& before_step = {});

 private:
  void make_folder(const std::string& path);
  void take_lock();
  void release_lock();
  void clean_up_after_others();

  std::string path_;
  std::string option_;
  int lock_fd_ = -1;
  std::vector<std::string> made_;                           // folders, in the order made
  std::vector<std::pair<std::string, std::string>> files_;  // temporary name, final name
  bool committed_ = false;
};

}  // namespace hollin
