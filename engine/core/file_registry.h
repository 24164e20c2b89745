// TFileRegistry: the process-wide registry of shared file objects, one list of
// disk files and one of in-memory files, each sorted by the trimmed,
// case-insensitive file name, so that at most one object exists per name and
// kind. The engine object owns one registry; every TEngineFile reaches its
// shared object through it.
//
// Results are 0, a handle number or a negated engine error code; nothing here
// raises. Lock order: a list lock, then a file object's file section.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/base_file.h"

namespace vedrix {

// The comparison key of a registered name: blanks and control characters
// removed at both ends, "\" taken as "/", letters folded to upper case
// (Windows-1252).
std::string RegistryNameKey(const std::string& name);

// The registry of the process. Constructing a registry makes it the live
// one until it is destroyed; the engine object owns one, tests may construct
// their own.
class TFileRegistry;
// REQUIRES: a registry exists.
TFileRegistry& GetFileRegistry();

class TFileRegistry {
 public:
  TFileRegistry();
  ~TFileRegistry();
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // True with the object's index when `value` is registered, else false with
  // the insertion point. REQUIRES: the caller holds the list lock.
  bool FindFile(const std::string& value, bool is_memory, std::size_t& index_pos);

  // In-memory: registered. Disk: registered, or a plain file of that name
  // exists (names compared case-insensitively).
  bool FileExists(const std::string& value, bool is_memory, bool is_hidden);

  // Fills `list` with the names matching the wildcard `dir_mask`. In-memory
  // files: registered names, with their path when `include_path`. Disk files:
  // names the folder search finds, never with a path. Extensions are cut
  // unless `include_extensions`.
  void GetFileNames(bool is_memory, const std::string& dir_mask, bool include_path,
                    bool include_extensions, std::vector<std::string>& list);

  // The names of every registered in-memory file, as registered.
  void GetMemoryFileNames(std::vector<std::string>& list);

  // The folder, the first five digits of the thread ID, a counter from 0 and
  // the extension: the first such name that does not exist. Empty when every
  // counter value is taken.
  std::string GetTempFileName(const std::string& temp_directory, const std::string& extension,
                              bool is_memory, bool is_hidden);

  // Creates (or empties) the file, open exclusively with one handle.
  // -11013 when the name is registered with handles. Returns the handle.
  std::int32_t CreateFile(const std::string& value, bool is_memory, TBaseFile*& new_file,
                          bool is_temporary, bool is_hidden);

  // Opens a handle. A file with handles is shared only when neither its
  // holders nor this opener ask for exclusive use (else -11013); a missing
  // in-memory file is -11010. `is_read_only` passes this opener's wish in and
  // brings back whether its handle is read-only; `is_marked_read_only` whether
  // the file is marked read-only on disk.
  std::int32_t OpenFile(const std::string& value, bool is_memory, TBaseFile*& new_file,
                        bool& is_marked_read_only, bool& is_read_only, bool is_exclusive,
                        bool is_temporary, bool is_hidden);

  // Closes a handle. After the last handle a temporary file is deleted and
  // unregistered, a disk file object is unregistered, an in-memory file stays
  // with its contents. -11010 when the object is not registered or has no
  // handles.
  std::int32_t CloseFile(TBaseFile* existing_file, bool is_memory, std::int32_t file_handle);

  // -11013 when `new_name` is registered or `value` has handles; -11010 for
  // an unknown in-memory file.
  std::int32_t RenameFile(const std::string& value, bool is_memory, const std::string& new_name);

  // -11013 while the file has handles; -11010 for an unknown in-memory file.
  std::int32_t DeleteFile(const std::string& value, bool is_memory);

  // Frees every object of one list (the engine's reset).
  void FreePhysicalFiles();
  void FreeMemoryFiles();

  void LockPhysicalFileList() { physical_file_list_section_.lock(); }
  void UnlockPhysicalFileList() { physical_file_list_section_.unlock(); }
  void LockMemoryFileList() { memory_file_list_section_.lock(); }
  void UnlockMemoryFileList() { memory_file_list_section_.unlock(); }

  // Number of registered objects of one kind.
  std::size_t Count(bool is_memory);

 private:
  struct TEntry {
    std::string Key;  // RegistryNameKey of the object's name
    std::unique_ptr<TBaseFile> File;
  };
  std::vector<TEntry>& List(bool is_memory) {
    return is_memory ? memory_file_list_ : physical_file_list_;
  }
  std::recursive_mutex& Section(bool is_memory) {
    return is_memory ? memory_file_list_section_ : physical_file_list_section_;
  }
  static std::unique_ptr<TBaseFile> NewFile(const std::string& name, bool is_memory);
  void Insert(std::vector<TEntry>& list, std::unique_ptr<TBaseFile> file);

  std::vector<TEntry> physical_file_list_;
  std::recursive_mutex physical_file_list_section_;
  std::vector<TEntry> memory_file_list_;
  std::recursive_mutex memory_file_list_section_;
};

}  // namespace vedrix
