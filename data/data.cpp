// The embedded data lives in generated headers (embedded/<file>.h), included by the units
// that read it; this unit only gives the library a translation unit of its own.
namespace retrace {}
