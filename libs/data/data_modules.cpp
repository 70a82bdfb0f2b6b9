// The data modules' common part: nothing yet but the library itself; each
// module (JSON, XML, cron, regular expressions, barcodes, QR codes, the
// calculator) is a file of its own beside this one.
namespace qx_data {
}  // namespace qx_data
