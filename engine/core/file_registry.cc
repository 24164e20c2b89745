// The registry of shared file objects: lookup by trimmed, case-insensitive
// name, the create/open/close/rename/delete rules for files in use, listings
// and temporary names.
#include "engine/core/file_registry.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "engine/core/memory_file.h"
#include "engine/core/physical_file.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/path_utils.h"
#include "platform/ansi_text.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "platform/sync.h"

namespace vedrix {

// Builds the key that both lists are sorted and searched by. Bytes below 33 (blanks and control
// characters) are cut from both ends, backslashes become slashes and letters are uppercased, so "
// data\Orders.dat " and "DATA/orders.DAT" both give "DATA/ORDERS.DAT". A name made only of such
// bytes gives an empty key. No key can start with a control character, which FindFile relies on.
std::string RegistryNameKey(const std::string& name) {
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && static_cast<unsigned char>(name[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(name[last - 1]) < 33) --last;
  std::string key = name.substr(first, last - first);
  for (char& c : key) c = c == '\\' ? '/' : AnsiUpperChar(c);
  return key;
}

namespace {
// Non-owning pointer to the registry constructed last; null while none is published.
std::atomic<TFileRegistry*> live_registry{nullptr};
}  // namespace

TFileRegistry& GetFileRegistry() {
  TFileRegistry* registry = live_registry.load();
  assert(registry != nullptr && "no file registry exists");
  return *registry;
}

TFileRegistry::TFileRegistry() { live_registry.store(this); }

// Frees the files first, then withdraws the published pointer only if it still names this object.
// A registry constructed later has replaced the pointer and stays published.
TFileRegistry::~TFileRegistry() {
  FreePhysicalFiles();
  FreeMemoryFiles();
  TFileRegistry* self = this;
  live_registry.compare_exchange_strong(self, nullptr);
}

std::unique_ptr<TBaseFile> TFileRegistry::NewFile(const std::string& name, bool is_memory) {
  if (is_memory) return std::make_unique<TMemoryFile>(name);
  return std::make_unique<TPhysicalFile>(name);
}

// Binary search by key; the caller must hold the section of that list. On a hit index_pos is the
// entry's position, on a miss the place where the key would sort. The position is valid only until
// the list changes.
bool TFileRegistry::FindFile(const std::string& value, bool is_memory, std::size_t& index_pos) {
  std::vector<TEntry>& list = List(is_memory);
  std::string key = RegistryNameKey(value);
  auto it = std::lower_bound(list.begin(), list.end(), key,
                             [](const TEntry& e, const std::string& k) { return e.Key < k; });
  index_pos = static_cast<std::size_t>(it - list.begin());
  if (it == list.end() || it->Key != key) return false;
  // An object that another process opened (this one is a child made by
  // fork after the open) names no file of this process: a new open gets a
  // descriptor, and locks, of its own. The object stays registered, under a
  // key no file name has, for the objects still pointing at it (their use
  // of it is refused; their close finds it by identity).
  if (it->File->OpenedByAnotherProcess()) {
    // The object is moved out before the erase, which would otherwise destroy it while others
    // still point at it.
    std::unique_ptr<TBaseFile> inherited = std::move(it->File);
    list.erase(it);
    std::string inherited_key = std::string(1, '\x01') + key;
    // Erasing invalidated the iterators, so the new place is searched afresh. Several inherited
    // objects may share one such key, since nothing here looks them up by it.
    auto at = std::lower_bound(list.begin(), list.end(), inherited_key,
                               [](const TEntry& e, const std::string& k) { return e.Key < k; });
    list.insert(at, TEntry{std::move(inherited_key), std::move(inherited)});
    // The re-insert shifted the entries, so the position for the original key is worked out again
    // before the miss is reported.
    it = std::lower_bound(list.begin(), list.end(), key,
                          [](const TEntry& e, const std::string& k) { return e.Key < k; });
    index_pos = static_cast<std::size_t>(it - list.begin());
    return false;
  }
  return true;
}

// Keeps the list sorted by placing the entry at its lower bound. The key comes from the object's
// current FileName(), so a rename must happen before this call. Duplicates are not checked:
// callers first make sure with FindFile, under the same lock, that the name is free.
void TFileRegistry::Insert(std::vector<TEntry>& list, std::unique_ptr<TBaseFile> file) {
  std::string key = RegistryNameKey(file->FileName());
  auto it = std::lower_bound(list.begin(), list.end(), key,
                             [](const TEntry& e, const std::string& k) { return e.Key < k; });
  list.insert(it, TEntry{std::move(key), std::move(file)});
}

std::size_t TFileRegistry::Count(bool is_memory) {
  std::lock_guard guard(Section(is_memory));
  return List(is_memory).size();
}

// A physical file counts as existing when it is registered or found on disk, a memory file only
// when it is registered. The last parameter has no effect.
bool TFileRegistry::FileExists(const std::string& value, bool is_memory, bool) {
  std::lock_guard guard(Section(is_memory));
  std::size_t index;
  if (FindFile(value, is_memory, index)) return true;
  return !is_memory && CheckFileExists(value);
}

// Physical names come from FindFileNames alone, without the registry or include_path. Memory names
// come from the registered entries, in key order.
void TFileRegistry::GetFileNames(bool is_memory, const std::string& dir_mask, bool include_path,
                                 bool include_extensions, std::vector<std::string>& list) {
  list.clear();
  if (!is_memory) {
    FindFileNames(list, dir_mask, include_extensions);
    return;
  }
  // The mask's folder must equal the file's folder; its last part is the
  // wildcard pattern for the bare name.
  std::string mask = NormalizeSeparators(dir_mask);
  // For the mask "mem/ord*.dat" the folder is "mem" and the pattern "ord*.dat". A mask without a
  // slash has an empty folder and matches only files without one.
  std::size_t cut = mask.find_last_of('/');
  std::string mask_folder = cut == std::string::npos ? std::string() : mask.substr(0, cut);
  std::string pattern = cut == std::string::npos ? mask : mask.substr(cut + 1);
  std::lock_guard guard(memory_file_list_section_);
  for (const TEntry& entry : memory_file_list_) {
    std::string name = NormalizeSeparators(entry.File->FileName());
    std::size_t name_cut = name.find_last_of('/');
    std::string folder = name_cut == std::string::npos ? std::string() : name.substr(0, name_cut);
    std::string bare = name_cut == std::string::npos ? name : name.substr(name_cut + 1);
    if (!AnsiSameText(folder, mask_folder) || !MatchesFileMask(bare, pattern)) continue;
    std::string result = include_path ? entry.File->FileName() : bare;
    list.push_back(include_extensions ? result : RemoveFileExtension(result));
  }
}

void TFileRegistry::GetMemoryFileNames(std::vector<std::string>& list) {
  list.clear();
  std::lock_guard guard(memory_file_list_section_);
  for (const TEntry& entry : memory_file_list_) list.push_back(entry.File->FileName());
}

// Tries directory + first five characters of the thread id + counter + extension. With "/tmp",
// thread id 1234567 and ".dat" the first candidate is "/tmp/123450.dat", the next
// "/tmp/123451.dat". The name is checked but not reserved, and the result is empty once all 65536
// candidates are taken.
std::string TFileRegistry::GetTempFileName(const std::string& temp_directory,
                                           const std::string& extension, bool is_memory,
                                           bool is_hidden) {
  std::string prefix = temp_directory;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  prefix += std::to_string(GetThreadID()).substr(0, 5);
  // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop.
  for (std::uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
    std::string name = prefix + std::to_string(counter) + extension;
    if (!FileExists(name, is_memory, is_hidden)) return name;
  }
  return std::string();
}

// Returns the positive result of CreateNew, or zero or a negative code on failure, with new_file
// left null. A registered object is reused if nobody has it open; this is how a closed memory file
// is created anew.
std::int32_t TFileRegistry::CreateFile(const std::string& value, bool is_memory,
                                       TBaseFile*& new_file, bool is_temporary, bool is_hidden) {
  new_file = nullptr;
  std::lock_guard guard(Section(is_memory));
  std::vector<TEntry>& list = List(is_memory);
  std::size_t index;
  if (FindFile(value, is_memory, index)) {
    TBaseFile* file = list[index].File.get();
    if (file->UseCount() != 0) return -VEDRIX_OSEACCES;
    // The creator holds the file exclusively: until it is closed, OpenFile refuses every further
    // open of it.
    file->SetExclusive(true);
    file->SetReadOnly(false);
    file->SetTemporary(is_temporary);
    file->SetHidden(is_hidden);
    std::int32_t result = file->CreateNew();
    if (result > 0) new_file = file;
    return result;
  }
  std::unique_ptr<TBaseFile> file = NewFile(value, is_memory);
  file->SetExclusive(true);
  file->SetTemporary(is_temporary);
  file->SetHidden(is_hidden);
  std::int32_t result = file->CreateNew();
  if (result <= 0) return result;
  // The raw pointer is taken before ownership moves into the list. It stays good when entries
  // shift, because only the unique_ptr moves, not the object.
  new_file = file.get();
  Insert(list, std::move(file));
  return result;
}

// is_read_only carries the request in and, on success, the state of the new handle out. A failed
// open leaves both flags as they were.
std::int32_t TFileRegistry::OpenFile(const std::string& value, bool is_memory, TBaseFile*& new_file,
                                     bool& is_marked_read_only, bool& is_read_only,
                                     bool is_exclusive, bool is_temporary, bool is_hidden) {
  new_file = nullptr;
  std::lock_guard guard(Section(is_memory));
  std::vector<TEntry>& list = List(is_memory);
  std::size_t index;
  TBaseFile* file = nullptr;
  std::int32_t result;
  if (FindFile(value, is_memory, index)) {
    file = list[index].File.get();
    if (file->UseCount() > 0) {
      // Sharing needs both sides to agree: an exclusive holder blocks any newcomer, and an
      // exclusive request fails while anyone has the file open.
      if (file->Exclusive() || is_exclusive) return -VEDRIX_OSEACCES;
    } else {
      // Only the first opener sets the object's modes; later openers join with the modes already
      // in force.
      file->SetExclusive(is_exclusive);
      file->SetTemporary(is_temporary);
      file->SetHidden(is_hidden);
      file->SetReadOnly(is_read_only);
    }
    result = file->Open(is_read_only);
    if (result <= 0) return result;
  } else {
    // A memory file exists only through its registry entry, so a miss means there is nothing to
    // open.
    if (is_memory) return -VEDRIX_OSENOENT;
    std::unique_ptr<TBaseFile> created = NewFile(value, false);
    created->SetExclusive(is_exclusive);
    created->SetTemporary(is_temporary);
    created->SetHidden(is_hidden);
    created->SetReadOnly(is_read_only);
    result = created->Open(is_read_only);
    if (result <= 0) return result;
    file = created.get();
    Insert(list, std::move(created));
  }
  new_file = file;
  is_read_only = file->HandleReadOnly(result);
  is_marked_read_only = file->MarkedReadOnly();
  return result;
}

std::int32_t TFileRegistry::CloseFile(TBaseFile* existing_file, bool is_memory,
                                      std::int32_t file_handle) {
  std::lock_guard guard(Section(is_memory));
  std::vector<TEntry>& list = List(is_memory);
  // Found by identity, so that a stale pointer is never followed.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const TEntry& e) { return e.File.get() == existing_file; });
  // The order of the tests matters: UseCount() is called only after the pointer was found in the
  // list.
  if (existing_file == nullptr || it == list.end() || existing_file->UseCount() == 0) {
    return -VEDRIX_OSENOENT;
  }
  existing_file->Close(file_handle);
  // After the last close a temporary file is deleted and dropped, and a physical one just dropped.
  // Other memory files stay registered so that they can be opened again. The caller must not use
  // its pointer after the last close, as the object may be gone.
  if (existing_file->UseCount() == 0) {
    if (existing_file->Temporary()) {
      existing_file->Delete();
      list.erase(it);
    } else if (!is_memory) {
      list.erase(it);
    }
  }
  return 0;
}

// Refuses a new name that is already registered, including one that differs from the old name only
// in case or slash direction, since both give the same key. A file in use is refused too.
std::int32_t TFileRegistry::RenameFile(const std::string& value, bool is_memory,
                                       const std::string& new_name) {
  std::lock_guard guard(Section(is_memory));
  std::vector<TEntry>& list = List(is_memory);
  std::size_t index;
  if (FindFile(new_name, is_memory, index)) return -VEDRIX_OSEACCES;
  if (FindFile(value, is_memory, index)) {
    if (list[index].File->UseCount() != 0) return -VEDRIX_OSEACCES;
    std::int32_t result = list[index].File->Rename(new_name);
    if (result != 0) return result;
    // The entry is taken out and inserted again because the new name has another key and so
    // another place in the sorted list.
    std::unique_ptr<TBaseFile> file = std::move(list[index].File);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    Insert(list, std::move(file));
    return 0;
  }
  if (is_memory) return -VEDRIX_OSENOENT;
  // An unregistered physical file is renamed through a short-lived object that never enters the
  // list.
  TPhysicalFile transient(value);
  return transient.Rename(new_name);
}

std::int32_t TFileRegistry::DeleteFile(const std::string& value, bool is_memory) {
  std::lock_guard guard(Section(is_memory));
  std::vector<TEntry>& list = List(is_memory);
  std::size_t index;
  if (FindFile(value, is_memory, index)) {
    if (list[index].File->UseCount() != 0) return -VEDRIX_OSEACCES;
    // The result is saved first because the erase destroys the object.
    std::int32_t result = list[index].File->Delete();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return result;
  }
  if (is_memory) return -VEDRIX_OSENOENT;
  TPhysicalFile transient(value);
  return transient.Delete();
}

// Destroys the objects whatever their use counts, so pointers handed out by CreateFile and
// OpenFile are invalid afterwards.
void TFileRegistry::FreePhysicalFiles() {
  std::lock_guard guard(physical_file_list_section_);
  while (!physical_file_list_.empty()) physical_file_list_.pop_back();
}

void TFileRegistry::FreeMemoryFiles() {
  std::lock_guard guard(memory_file_list_section_);
  while (!memory_file_list_.empty()) memory_file_list_.pop_back();
}

}  // namespace vedrix
