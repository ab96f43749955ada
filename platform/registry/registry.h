#pragma once
// The machine's typed settings hive: one text file in the form of a registry
// export, shared by every program of the system.
//
//   [HKEY_LOCAL_MACHINE\Software\ZEMTA\ZemtaDriver\Settings]
//   "EnableLogFile"=dword:00000001
//   "Name"="text"
//   @="default value"
//
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes in the same file.
// Key and value names compare case-insensitively and keep the spelling they
// were first written with. Texts in the API and in the file are UTF-8.
//
// Every write locks the hive (flock on "<hive>.lock"), re-reads it, applies the
// one change and renames a complete, fsynced temporary file over it: readers
// never see half a file and concurrent writers never lose each other's
// changes. A hive that cannot be parsed is reported and never overwritten.
// A new hive is made 0640 (its group is the folder's when the folder passes its group
// on); an existing one keeps its mode, owner and group.

#include <stdexcept>
#include <string>
#include <vector>

namespace registry {

class RegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Root { LocalMachine, ClassesRoot };

// ZEMTA_REGISTRY when set and not empty, else /var/lib/zemta/registry.reg.
std::string HivePath();

class TRegistry {
  public:
    explicit TRegistry(Root root = Root::LocalMachine);

    // key: "Software\\ZEMTA\\..."; a trailing '\\' is allowed; relative to the
    // current key unless it starts with '\\'. False when the key is missing and
    // canCreate is false, or when creating it fails. A hive that cannot be
    // parsed raises RegistryError.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens an existing key for reading only: writes through it raise.
    bool OpenKeyReadOnly(const std::string& key);
    // Back to the root; nothing is open.
    void CloseKey();
    // Path of the current key below the root, without leading or trailing '\\'.
    std::string CurrentPath() const;

    bool KeyExists(const std::string& key);
    bool ValueExists(const std::string& name);

    // Readers raise RegistryError for a missing value or one of another type.
    int ReadInteger(const std::string& name);         // REG_DWORD as signed 32-bit
    bool ReadBool(const std::string& name);           // REG_DWORD, non-zero = true
    std::string ReadString(const std::string& name);  // REG_SZ; name "" = default value

    // Writers raise RegistryError when the hive cannot be written, the key was
    // opened read-only or no longer exists. Writing replaces a value of any type.
    void WriteInteger(const std::string& name, int value);
    void WriteBool(const std::string& name, bool value);                  // dword 1 / 0
    void WriteString(const std::string& name, const std::string& value);  // name "" = default value

    // Deletes the key with all its subkeys; false when it does not exist.
    // Raises RegistryError when the hive cannot be written.
    bool DeleteKey(const std::string& key);
    bool DeleteValue(const std::string& name);

    std::vector<std::string> GetKeyNames();    // subkeys of the current key, sorted
    std::vector<std::string> GetValueNames();  // in the order they were created

  private:
    Root root_;
    std::string current_;  // below the root, components joined by '\\'
    bool readOnly_ = false;
};

// Several changes that other programs see all at once or not at all: one lock, one
// fresh reading, one write. A registration or an unregistration is one batch, so two
// of them running together never leave half of either's keys.
class TRegistryBatch {
  public:
    explicit TRegistryBatch(Root root = Root::LocalMachine);

    // key: below the root, components joined by '\\'; created when missing.
    // name "" = the key's default value.
    void WriteString(const std::string& key, const std::string& name, const std::string& value);
    // Deletes the key with all its subkeys; nothing when it does not exist.
    void DeleteKey(const std::string& key);
    // Deletes the key only when, at that point of the batch, it has no subkeys left.
    void DeleteKeyWithoutSubkeys(const std::string& key);
    // Applies the changes in order under the hive's lock. RegistryError when the hive
    // cannot be read or written; the hive is then as it was.
    void Commit();

  private:
    enum class Kind { Write, Delete, DeleteWithoutSubkeys };
    struct Change {
        Kind kind;
        std::vector<std::string> path;  // below the machine root
        std::string name, value;
    };
    Root root_;
    std::vector<Change> changes_;
};

}  // namespace registry
