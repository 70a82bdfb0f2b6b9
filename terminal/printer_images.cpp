// The image table "IMG" (see printer_images.h) over the CSTD table code of
// the storage layer, which checks every size it reads against the file.
#include "terminal/printer_images.h"

#include "storage/qx_cstd.h"
#include "storage/qx_record_codec.h"

namespace {

// Opens the table of the image file into fd/table (making the file with
// create); false when it is damaged or cannot be opened.
bool openTable(TFileDesc* fd, TCstdTable* table, bool create) {
    FDInit(fd);
    FDSetName(fd, kImageTable);
    if (!FDOpen(fd, create ? 0x0100 : 0)) return false;
    table->endsFile = true;
    if (!cstdTableInit(table, fd)) return false;
    table->io = IOS_ImageData;
    return true;
}

// Makes the record with the id current; false when there is none.
bool seekId(TCstdTable* table, ImageData* image, uint32_t id) {
    table->record.value = image;
    for (bool more = cstdTableFirst(table); more; more = cstdTableNext(table))
        if (image->id == id) return true;
    return false;
}

}  // namespace

bool IOS_ImageData(uint8_t* buffer, uint32_t length, void* value, uint8_t direction) {
    auto* image = static_cast<ImageData*>(value);
    if (!image) return false;
    const bool read = direction == 1;
    StartStruct(buffer, length);
    IODWord_(&image->id, 1, read);
    IOWord_(&image->width, 1, read);
    IOWord_(&image->height, 1, read);
    IOWord_(&image->type, 1, read);
    return StopStruct();
}

bool ImgGet(TFileDesc* fd, uint32_t id, ImageData* image) {
    if (!fd || !image) return false;
    TCstdTable table;
    ImageData found;
    bool ok = openTable(fd, &table, false) && seekId(&table, &found, id) &&
              cstdRecordLFG(&table.record, &found.offset, &found.length);
    cstdTableClose(&table, false);
    if (!ok) {
        FDClose(fd);
        return false;
    }
    *image = found;
    return true;
}

bool ImgSet(const ImageData& image, const uint8_t* pixels, uint32_t length) {
    if (length && !pixels) return false;
    TFileDesc fd;
    TCstdTable table;
    ImageData fields = image;
    ImageData current;
    bool ok = openTable(&fd, &table, true) && cstdLFGDeclare(&table);
    if (ok && seekId(&table, &current, image.id)) {
        table.record.value = &fields;
        table.record.sfgLength = kImageDataSize;
        ok = cstdRecordSet(&table.record) && cstdRecordSetLFG(&table.record, pixels, length);
    } else if (ok) {
        table.record.value = &fields;
        table.record.sfgLength = kImageDataSize;
        table.record.lfgLength = 0;
        table.record.tfgLength = 0;
        ok = cstdRecordAdd(&table.record) && cstdTableLast(&table) &&
             cstdRecordSetLFG(&table.record, pixels, length);
    }
    cstdTableClose(&table, true);
    FDClose(&fd);
    return ok;
}
