// The image list reader and writer (see image_list.h): the file is read only
// when it is a regular file, and every record's header and data length is
// checked against the file's size before it is used; a damaged record ends
// the list, the records before it are kept.
#include "terminal/image_list.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// One record as loaded: its name and type as read, the path of the file it came from, and the
// offset and byte count of its data. The image data itself is not kept in memory;
// eImgFileReadImage reads it from the file again on each lookup.
struct ImageRecord {
    std::string name;
    std::string file;
    uint8_t type;
    long offset;
    uint32_t size;
};

// gMutex guards gImages, and each public function below holds it while it touches the list.
std::mutex gMutex;
std::deque<ImageRecord> gImages;  // newest first

// With this deleter a File closes its stream when it goes out of scope, so every early return in
// the readers closes the file.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a regular file for reading. A named pipe or a device is refused
// before it is opened (and again once open, should the path have changed),
// so no reader ever waits for a writer.
File openRegular(const char* path, std::string* error) {
    // Writes "path: reason" only when the caller passed an error string, and returns an empty
    // File, so each failing step can end with a single return.
    auto refuse = [&](const std::string& why) {
        if (error) *error = std::string(path) + ": " + why;
        return File();
    };
    struct stat st;
    if (stat(path, &st) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    // O_NONBLOCK keeps open itself from waiting if the path was replaced by a pipe after the stat.
    // O_CLOEXEC keeps the descriptor out of child processes. O_NOCTTY stops a terminal device from
    // becoming the controlling terminal.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse(std::strerror(errno));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse("not a regular file");
    }
    // Once fdopen succeeds, the FILE owns the descriptor and fclose will close it. On failure the
    // descriptor is still ours and is closed here.
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return refuse(std::strerror(errno));
    }
    return File(f);
}

// True only when all n bytes arrive, so a short read at the end of the file counts as failure.
bool readBytes(FILE* f, void* dst, size_t n) { return std::fread(dst, 1, n, f) == n; }

// Little-endian: the bytes 0x34 0x12 give 0x1234.
bool readU16(FILE* f, uint16_t* v) {
    uint8_t b[2];
    if (!readBytes(f, b, 2)) return false;
    *v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

bool readU32(FILE* f, uint32_t* v) {
    uint8_t b[4];
    if (!readBytes(f, b, 4)) return false;
    *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
    return true;
}

void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int eImgFileLoadImages(const char* path, std::string* error) {
    if (!path) {
        if (error) *error = "no image list file";
        return 0;
    }
    File f = openRegular(path, error);
    if (!f) return 0;
    // The file size is found by seeking to the end. It is the upper bound that every record's data
    // must fit under.
    std::fseek(f.get(), 0, SEEK_END);
    const long fileSize = std::ftell(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    uint16_t version = 0, count = 0;
    // A file too short even for its four-byte header still counts as opened: 1 is returned and no
    // records are added.
    if (!readU16(f.get(), &version) || !readU16(f.get(), &count)) return 1;
    g_debug("Versao do arquivo: %d", version);
    g_debug("Numero de registros: %d", count);
    std::vector<ImageRecord> found;
    // The count from the file bounds the loop, but the first damaged or short record breaks out of
    // it; the records already in found are still added.
    for (int i = 0; i < count; ++i) {
        uint16_t headerLength = 0;
        uint8_t nameLength = 0, type = 0;
        uint32_t size = 0;
        if (!readU16(f.get(), &headerLength) || !readBytes(f.get(), &nameLength, 1)) break;
        g_debug("Tamanho do cabecalho: %d", headerLength);
        // H counts the bytes after itself: 1 for the name length, L for the name, 1 for the type
        // and 4 for the size, so at least 6 + L. For example, L = 5 needs H ≥ 11.
        if (headerLength < 6 + nameLength) break;  // the header cannot hold its own fields
        std::string name(nameLength, '\0');
        if (!readBytes(f.get(), name.data(), nameLength) || !readBytes(f.get(), &type, 1) ||
            !readU32(f.get(), &size))
            break;
        // ftell now points just past the size field, and any extra header bytes are skipped. With
        // H = 14 and L = 5, the data starts 3 bytes further on.
        long dataOffset = std::ftell(f.get()) + (headerLength - 6 - nameLength);
        // The first test keeps fileSize - dataOffset non-negative before it is widened to
        // unsigned. Example: fileSize 100 and dataOffset 90 accept a size of 10 and stop at 11.
        if (dataOffset > fileSize || size > static_cast<uint64_t>(fileSize - dataOffset)) break;
        g_debug("Nome da imagem: %s", name.c_str());
        g_debug("Tipo da imagem: %d", type);
        g_debug("Tamanho: %ld", static_cast<long>(size));
        found.push_back({name, path, type, dataOffset, size});
        // Seeks past this record's data to the next record's header; if the seek fails, the list
        // ends here.
        if (std::fseek(f.get(), dataOffset + static_cast<long>(size), SEEK_SET) != 0) break;
    }
    // Records are gathered first and added under the lock in one step, so a reader never sees part
    // of a file. Pushing each one to the front in file order leaves the file's last record first,
    // so a later duplicate name wins.
    std::lock_guard lock(gMutex);
    for (auto& r : found) gImages.push_front(std::move(r));
    return 1;
}

bool eImgFileReadImage(const char* name, std::vector<uint8_t>* data) {
    if (!name || !data) return false;
    // The matching record is copied out and the lock is released before any file I/O, so reading
    // the image never holds gMutex.
    ImageRecord record;
    {
        std::lock_guard lock(gMutex);
        auto it = gImages.begin();
        while (it != gImages.end() && it->name != name) ++it;
        if (it == gImages.end()) return false;
        record = *it;
    }
    // The file is opened again by its stored path with the same regular-file check, and read at
    // the offset recorded when it was loaded.
    File f = openRegular(record.file.c_str(), nullptr);
    if (!f || std::fseek(f.get(), record.offset, SEEK_SET) != 0) return false;
    // data is resized before the read, so after a short read it keeps that size and false is
    // returned.
    data->resize(record.size);
    return readBytes(f.get(), data->data(), record.size);
}

// Appends to names without clearing it, newest record first.
void eImgFileGetEntriesNames(std::vector<std::string>* names) {
    if (!names) return;
    std::lock_guard lock(gMutex);
    for (const auto& r : gImages) names->push_back(r.name);
}

int eImgFileGetEntriesNum() {
    std::lock_guard lock(gMutex);
    return static_cast<int>(gImages.size());
}

void eImgFileClear() {
    std::lock_guard lock(gMutex);
    gImages.clear();
}

// Every header length written is exactly 6 + L, so there are no extra header bytes to skip. Names
// longer than 255 bytes are cut to 255, because L is a single byte.
std::vector<uint8_t> imageListEncode(const std::vector<ImageListEntry>& entries, uint16_t version) {
    std::vector<uint8_t> out;
    putU16(out, version);
    putU16(out, static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        size_t nameLength = e.name.size() > 255 ? 255 : e.name.size();
        putU16(out, static_cast<uint16_t>(6 + nameLength));
        out.push_back(static_cast<uint8_t>(nameLength));
        out.insert(out.end(), e.name.begin(), e.name.begin() + static_cast<long>(nameLength));
        out.push_back(e.type);
        putU32(out, static_cast<uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}
