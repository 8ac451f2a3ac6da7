// Writing recovered folders and files below a folder the user chose.
//
// Everything is created relative to an open descriptor of its folder
// (mkdirat, openat with O_CREAT|O_EXCL|O_NOFOLLOW), never by joining path
// strings, so a name read from damaged media can neither climb out of the
// destination nor follow a link that is already there, and nothing that
// exists is ever overwritten.
//
// A Linux file has one fork. What a Mac file carries besides its data (the
// resource fork, the Finder type and creator, the creation date) goes into an
// AppleDouble version 2 file "._<name>" beside it, the form macOS writes on
// volumes without forks, so the file comes back whole when copied to a Mac.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>

// The one set of rules for every name written below the destination:
// "/" becomes ":" (the HFS convention), NUL and control characters become "_",
// an unpaired surrogate becomes U+FFFD, "." and ".." become "_." and "_..",
// an empty name becomes itemId in decimal. The result is cut to maxBytes of
// UTF-8 without splitting a character; with keepExtension the text from the
// last "." on survives the cut (unless it is itself too long). tag is put in
// before that extension ("name (2).ext") or at the end.
QByteArray SafeComponent(const QString &name, uint32_t itemId, const QString &tag = QString(),
                         int maxBytes = 255, bool keepExtension = true);

// The prefix of the sidecar that carries a file's Mac information.
inline QByteArray SidecarName(const QByteArray &fileName)
{
    return QByteArrayLiteral("._") + fileName;
}

// errno as text.
QString SavedFileErrorText(int error);

// An open folder below which names are created. Move-only; closes itself.
class SavedFolder
{
public:
    SavedFolder() = default;
    ~SavedFolder();
    SavedFolder(SavedFolder &&other) noexcept;
    SavedFolder &operator=(SavedFolder &&other) noexcept;
    SavedFolder(const SavedFolder &) = delete;
    SavedFolder &operator=(const SavedFolder &) = delete;

    // The destination the user chose (a link the user picked is followed).
    static SavedFolder OpenDestination(const QString &path, int *error = nullptr);

    // The child folder for name (cleaned by SafeComponent): a real folder of
    // that name is reused; a new one is made when the name is free; when a
    // file or a link holds the name, the next free "name (n)" is made.
    // *chosen gets the name used, *created whether it was made now.
    SavedFolder OpenOrCreateChild(const QString &name, uint32_t itemId, QByteArray *chosen = nullptr,
                                  bool *created = nullptr, int *error = nullptr) const;

    bool isValid() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    // What tells a folder apart from every other on the system: its device
    // and inode (zero for a closed or unreadable folder).
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const Identity &other) const { return device == other.device && inode == other.inode; }
    };
    Identity identity() const;
    // The folder this one is in, opened again through "..": a tree saved
    // thousands of folders deep keeps only some of them open.
    SavedFolder OpenParent(int *error = nullptr) const;

    // For each run of candidates CreateSavedFile has tried here (one name,
    // tag and sidecar rule), the first candidate not yet found taken, so that
    // the thousandth file of one name does not try the 999 names before it.
    int FirstUntriedCandidate(const QByteArray &run) const { return m_firstUntried.value(run, 0); }
    void SetFirstUntriedCandidate(const QByteArray &run, int candidate) const { m_firstUntried.insert(run, candidate); }

private:
    explicit SavedFolder(int fd) : m_fd(fd) {}
    int m_fd = -1;
    mutable QHash<QByteArray, int> m_firstUntried;
};

// One new file being written. Move-only; a file still open when destroyed is
// closed without a check (only after a failure that is reported anyway).
class SavedFile
{
public:
    SavedFile() = default;
    ~SavedFile();
    SavedFile(SavedFile &&other) noexcept;
    SavedFile &operator=(SavedFile &&other) noexcept;
    SavedFile(const SavedFile &) = delete;
    SavedFile &operator=(const SavedFile &) = delete;

    // A new empty file of exactly that name; EEXIST when the name is taken
    // (by anything, a link included).
    bool create(const SavedFolder &folder, const QByteArray &name, int *error = nullptr);
    // Appends every byte, over short writes and interrupted calls.
    bool write(const void *data, uint64_t size, int *error = nullptr);
    // Writes at a position without moving the mark (to patch a header).
    bool writeAt(uint64_t offset, const void *data, uint64_t size, int *error = nullptr);
    // Sets the modification time (seconds since 1970, UTC); the access time stays.
    bool setModificationTime(int64_t seconds, int *error = nullptr);
    // Closes and reports what close reports (a delayed write error included).
    bool close(int *error = nullptr);

    bool isOpen() const { return m_fd >= 0; }
    uint64_t written() const { return m_written; }
    const QByteArray &name() const { return m_name; }

private:
    int m_fd = -1;
    uint64_t m_written = 0;
    QByteArray m_name;
};

// Removes a file this program has just created in folder (after a failed
// write); never a folder.
bool RemoveSavedFile(const SavedFolder &folder, const QByteArray &name);

// Creates a file for name (cleaned by SafeComponent) in folder, and with
// withSidecar its "._" sidecar too, both new. When the name is taken the next
// candidates are tried in turn: name with firstTag put in (when firstTag is
// not empty), then with firstTag + " (2)", " (3)" and so on. Candidates an
// earlier call found taken in this folder are not tried again. *chosen gets
// the name used. False with *error (EEXIST when no candidate was free).
bool CreateSavedFile(const SavedFolder &folder, const QString &name, uint32_t itemId, const QString &firstTag,
                     bool withSidecar, SavedFile *file, SavedFile *sidecar, QByteArray *chosen,
                     int *error = nullptr);

// What an AppleDouble sidecar holds.
struct APPLEDOUBLEINFO {
    uint8_t finderInfo[32] = {};
    // Seconds since 1970 (UTC); stored as seconds since 2000 in 32 signed bits.
    int64_t createTime = 0;
    int64_t modifyTime = 0;
    uint64_t resourceLength = 0;
};

enum : uint32_t {
    AppleDoubleMagic = 0x00051607,
    AppleDoubleVersion = 0x00020000,
    AppleDoubleResourceForkId = 2,
    AppleDoubleFileDatesId = 8,
    AppleDoubleFinderInfoId = 9,
};

// The header of a sidecar up to where the resource fork's bytes begin, which
// follow it: Finder information, file dates, then the resource fork.
QByteArray AppleDoubleHeader(const APPLEDOUBLEINFO &info);
// Where in that header the resource fork's length is stored (big-endian u32),
// for patching when fewer bytes were written.
uint64_t AppleDoubleResourceLengthOffset();
// The largest resource fork a sidecar can carry.
uint64_t AppleDoubleMaxResourceLength();

// Reads a sidecar back; false when it is not AppleDouble version 2 or an
// entry does not fit in it.
bool ParseAppleDouble(const QByteArray &bytes, APPLEDOUBLEINFO *info, QByteArray *resource = nullptr);

// A folder of this program's own, readable by this user only, made on first
// use and removed with its contents when the program ends; empty when it
// cannot be made. Copies the program writes for itself go there.
QString PrivateTemporaryFolder();
// Removes that folder with its contents now (for an end that runs no
// destructors).
void RemovePrivateTemporaryFolder();
