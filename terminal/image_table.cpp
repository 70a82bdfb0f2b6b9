// The image table "IMG" (see image_table.h): its record codec, and finding,
// reading and storing images by id over the CSTD table functions.
#include "terminal/image_table.h"

#include <cstring>

#include "core/qx_arena_buffer.h"
#include "storage/qx_cstd.h"
#include "storage/qx_file.h"
#include "storage/qx_record_codec.h"
#include "typed/typed_value.h"

namespace {

// 4 bytes of id plus three 2-byte fields. IOS_ImageData refuses any buffer shorter than this.
constexpr uint32_t kFieldsSize = 10;

// The table "IMG" opened for one operation and closed (changes kept) when
// the scope ends.
class ImageTable {
public:
    // record_->value points at fields_, so each cstdRecordGet decodes straight into fields_. A
    // table that opens with no records is given the simple field group flag and a long field
    // group, so its first record can carry both.
    ImageTable() {
        FDInit(&fd_);
        FDSetName(&fd_, kImageTableFile);
        table_.io = IOS_ImageData;
        open_ = cstdTableInitAt(&table_, &fd_, 0);
        record_ = &table_.record;
        record_->value = &fields_;
        if (open_ && table_.count == 0) {
            table_.flags = kCstdSFG;
            cstdLFGDeclare(&table_);
        }
    }
    // Closes with changes kept; every ImgGet and ImgSet path closes the table this way when it
    // returns.
    ~ImageTable() { cstdTableClose(&table_, true); }
    ImageTable(const ImageTable&) = delete;
    ImageTable& operator=(const ImageTable&) = delete;

    // Makes the first record with the id current (its fields decoded).
    bool find(uint32_t id) {
        // Without the simple field group flag there are no fields to compare ids against. The walk
        // starts at the first record, and a record that fails to decode is skipped, not taken as a
        // match.
        if (!open_ || !(table_.flags & kCstdSFG) || !cstdTableFirst(&table_)) return false;
        do {
            if (cstdRecordGet(record_, true) && fields_.id == id) return true;
        } while (cstdTableNext(&table_));
        return false;
    }
    bool open() const { return open_; }
    TCstdTable& table() { return table_; }
    TCstdRecord& record() { return *record_; }
    ImgFileData& fields() { return fields_; }
    int32_t handle() const { return fd_.handle; }

private:
    TFileDesc fd_;
    TCstdTable table_;
    TCstdRecord* record_;
    ImgFileData fields_;
    bool open_ = false;
};

}  // namespace

bool IOS_ImageData(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    auto* image = static_cast<ImgFileData*>(value);
    if (!buffer || !image || length < kFieldsSize) return false;
    // Direction 1 decodes the buffer into image; any other value encodes. The id, width, height,
    // type order must stay as the header describes.
    const bool read = direction == 1;
    StartStruct(buffer, length);
    IODWord_(&image->id, 1, read);
    IOWord_(&image->width, 1, read);
    IOWord_(&image->height, 1, read);
    IOWord_(&image->type, 1, read);
    return StopStruct();
}

bool ImgGet(ImgFileData* data, uint32_t id) {
    if (!data) return false;
    ImageTable table;
    if (!table.find(id)) return false;
    uint32_t offset = 0, length = 0;
    // The pixel bytes are the current record's long field group; a table without the long field
    // group flag has no place to give.
    if (!(table.table().flags & kCstdLFG) || !cstdRecordLFG(&table.record(), &offset, &length)) return false;
    *data = table.fields();
    data->position = offset;
    data->length = length;
    return true;
}

bool ImgSet(const ImgFileData& data, const uint8_t* bytes, uint32_t length) {
    // A zero length with no bytes is allowed and stores an empty picture.
    if (length && !bytes) return false;
    ImageTable table;
    // The long field group is declared before every write, so even a table created without one can
    // hold the pixel bytes.
    if (!table.open() || !cstdLFGDeclare(&table.table())) return false;
    TCstdRecord& record = table.record();
    const bool found = table.find(data.id);
    table.fields() = data;
    record.sfgLength = kFieldsSize;
    // A found record is rewritten where it is, so the first record with that id stays the one that
    // ImgGet reads.
    if (found) {
        // The fields in place; the pixel bytes follow.
        if (!cstdRecordSet(&record)) return false;
    } else {
        // A new record is added with an empty long field group. The table's last record is then
        // made current before the pixel bytes are set on it.
        record.lfgLength = 0;
        if (!cstdRecordAdd(&record) || !cstdTableLast(&table.table())) return false;
    }
    return cstdRecordSetLFG(&record, bytes, length);
}

bool imageTableRead(uint32_t id, TBitmap* bitmap) {
    if (!bitmap) return false;
    ImgFileData data;
    if (!ImgGet(&data, id)) return false;
    // The pixels are staged in this buffer; an allocation failure matters only when there are
    // bytes to read.
    ArenaBuffer pixels(data.length);
    if (data.length && pixels.failed()) return false;
    // The file is opened again by name after ImgGet's table has closed. An empty picture skips the
    // seek and read entirely.
    const int32_t handle = QX_Open(kImageTableFile, 0);
    if (handle < 0) return false;
    const bool read = data.length == 0 || (QX_Seek(handle, static_cast<int32_t>(data.position), 0) >= 0 &&
                                           QX_Read(handle, pixels.data(), data.length) ==
                                               static_cast<int32_t>(data.length));
    QX_Close(handle);
    // The bitmap is resized and filled only after the whole read succeeds, and its size fields are
    // set last.
    if (!read || !BitmapResize(bitmap, data.length)) return false;
    if (data.length) std::memcpy(bitmap->data->data, pixels.data(), data.length);
    bitmap->width = data.width;
    bitmap->height = data.height;
    bitmap->type = data.type;
    return true;
}
