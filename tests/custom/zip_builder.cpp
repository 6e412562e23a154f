/*
 * Builds ZIP archives byte by byte in memory, and reads them back for checking. While build_zip
 * walks the members, it appends local headers and payloads to one string and central records to
 * another, then joins them and adds the end records. write_zip puts that result on disk. read_zip
 * goes the opposite way: it finds the end record first, follows it to the central directory, and
 * from each central record reaches the local header and payload. The two directions share field
 * offsets and ZIP64 ordering, so a layout change in one must be matched in the other.
 */
#include "custom/zip_builder.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <zlib.h>

namespace orvex::test {

namespace {

// ZIP integers are little-endian, so the low byte goes first whatever the host's byte order. Bits
// above the low 16 are dropped without an error. Through put32, 0x02014b50 becomes the bytes 50 4B
// 01 02, which is "PK" followed by 1 and 2.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
// Clamps to 0xFFFFFFFF, the value that means "look in the ZIP64 record". That exact value is
// itself treated as too large, because a reader could not tell it from the marker.
std::uint32_t sat32(std::uint64_t v) { return v >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// Reads a little-endian number by starting at its last byte and shifting down: the bytes 34 12
// give 0x12 first, then 0x1234. The range check turns a field that runs past the end into an
// exception.
std::uint64_t get(std::string_view s, std::size_t at, int bytes) {
    if (at + static_cast<std::size_t>(bytes) > s.size()) throw std::runtime_error("zip: truncated");
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The caller supplies the uncompressed size because raw deflate data does not carry it. The output
// buffer has exactly that size, so a stream that expands to more cannot reach Z_STREAM_END and
// throws.
std::string inflate_raw(std::string_view data, std::uint64_t size) {
    std::string out(size, '\0');
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header or checksum, which is how ZIP
    // stores it. deflate_raw needs the same setting.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("zip: inflateInit");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("zip: bad deflate stream");
    return out;
}

}  // namespace

std::string deflate_raw(std::string_view data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives a worst-case size, so one deflate call with Z_FINISH can complete the
    // stream. The buffer is then trimmed to the bytes produced.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::uint32_t crc32_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Declared values are written as given, with no check that they agree with the payload. An empty
// member list still gives an archive, made of the end record alone unless the layout asks for
// ZIP64 end records.
std::string build_zip(const std::vector<ZipMember>& members, const ZipLayout& layout) {
    std::string out;
    std::string central;
    for (const ZipMember& m : members) {
        // An explicit payload is used untouched and the method is then only a number in the
        // headers. The default CRC and size still come from data, not from that payload.
        const std::string payload =
            m.payload ? *m.payload : (m.method == kZipDeflate ? deflate_raw(m.data) : m.data);
        const std::uint32_t crc = m.crc.value_or(crc32_of(m.data));
        const std::uint64_t size = m.size.value_or(m.data.size());
        const std::uint64_t csize = m.compressed_size.value_or(payload.size());
        // Taken before the local header is appended, because the central record must point at the
        // header's first byte.
        const std::uint64_t offset = out.size();
        const std::uint16_t needed = m.zip64 ? 45 : 20;

        // The ZIP64 extra puts the uncompressed size before the compressed one, the reverse of the
        // 32-bit header fields. Its length of 16 counts the two 8-byte values and not the 4 bytes
        // of id and length.
        std::string local_extra;
        if (m.zip64) {
            put16(local_extra, 0x0001);
            put16(local_extra, 16);
            put64(local_extra, size);
            put64(local_extra, csize);
        }
        put32(out, m.local_signature);
        put16(out, needed);
        put16(out, m.flags);
        put16(out, m.method);
        put16(out, 0x0000);  // time
        put16(out, 0x0021);  // date: 1980-01-01
        put32(out, crc);
        // With zip64 set, both 32-bit sizes hold the marker and the real values sit in the extra
        // field. Without it only the low 32 bits are written, so larger sizes need the flag.
        put32(out, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(csize));
        put32(out, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
        put16(out, static_cast<std::uint32_t>(m.name.size()));
        put16(out, static_cast<std::uint32_t>(local_extra.size()));
        out += m.name;
        out += local_extra;
        out += payload;

        std::string central_extra;
        // The offset exists only in the central record, so it can need ZIP64 there while the local
        // header has no such extra. Such a member gets a length of 8; one that also has zip64 set
        // gets 16 + 8 = 24.
        const bool offset64 = offset >= 0xFFFFFFFFull;
        if (m.zip64 || offset64) {
            put16(central_extra, 0x0001);
            put16(central_extra, static_cast<std::uint32_t>((m.zip64 ? 16 : 0) + (offset64 ? 8 : 0)));
            if (m.zip64) {
                put64(central_extra, size);
                put64(central_extra, csize);
            }
            // The offset must follow the sizes, since read_zip takes the values in that order.
            if (offset64) put64(central_extra, offset);
        }
        put32(central, 0x02014b50);
        put16(central, m.made_by);
        put16(central, needed);
        put16(central, m.flags);
        put16(central, m.method);
        put16(central, 0x0000);
        put16(central, 0x0021);
        put32(central, crc);
        put32(central, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(csize));
        put32(central, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
        put16(central, static_cast<std::uint32_t>(m.name.size()));
        put16(central, static_cast<std::uint32_t>(central_extra.size()));
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, m.external_attributes);
        put32(central, offset64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
        central += m.name;
        central += central_extra;
    }
    // Must be read before the central records are appended, which would move the end of the
    // string.
    const std::uint64_t cd_offset = out.size();
    const std::uint64_t count = members.size();
    out += central;
    // The limits include the marker values: 65534 members fit the classic end record, while 65535
    // equals 0xFFFF and needs the ZIP64 one.
    const bool zip64_end = layout.zip64_end || count >= 0xFFFF || cd_offset >= 0xFFFFFFFFull || central.size() >= 0xFFFFFFFFull;
    if (zip64_end) {
        const std::uint64_t end64 = out.size();
        put32(out, 0x06064b50);
        // Counts what follows this field: two 2-byte versions, two 4-byte disk numbers and four
        // 8-byte values, 4 + 8 + 32 = 44. With the 12 bytes before it the record is the 56 bytes
        // read_zip fetches.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, central.size());
        put64(out, cd_offset);
        // The locator is 20 bytes and must stand directly before the classic end record, because
        // read_zip finds it by stepping back 20 bytes from there.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Once ZIP64 records exist, all the classic fields are saturated even if their values would
    // fit, which sends the reader to the 64-bit ones.
    put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    put32(out, zip64_end ? 0xFFFFFFFFu : sat32(central.size()));
    put32(out, zip64_end ? 0xFFFFFFFFu : sat32(cd_offset));
    put16(out, 0);
    return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members, const ZipLayout& layout) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = build_zip(members, layout);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since the stream stays in its failed state through the
    // write.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

ZipMember backup_marker_member(std::string text) {
    ZipMember m;
    m.name = "orvex-backup.json";
    m.data = std::move(text);
    m.method = kZipDeflate;
    return m;
}

// With skip_data the headers are still read and compared; only the payloads are left alone, so a
// huge archive can be checked cheaply.
ZipContents read_zip(const std::filesystem::path& path, bool skip_data) {
    // Seeks instead of reading the whole file: archives of several GiB are read too.
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("zip: cannot open " + path.string());
    // A short read sets the stream's fail state, so a range reaching past the end of the file
    // throws instead of returning partial bytes.
    auto read_at = [&](std::uint64_t at, std::uint64_t n) {
        std::string out(n, '\0');
        f.seekg(static_cast<std::streamoff>(at));
        f.read(out.data(), static_cast<std::streamsize>(n));
        if (!f) throw std::runtime_error("zip: truncated");
        return out;
    };
    const std::uint64_t file_size = std::filesystem::file_size(path);
    // The end record is 22 bytes plus a comment of at most 65535, together 65557. A shorter file
    // is read whole.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 65'557);
    const std::string tail = read_at(file_size - tail_size, tail_size);
    // Searching from the back passes over the same four bytes when they occur earlier, in member
    // data.
    const std::size_t eocd = tail.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) throw std::runtime_error("zip: no end record");
    std::uint64_t count = get(tail, eocd + 10, 2);
    std::uint64_t cd_size = get(tail, eocd + 12, 4);
    std::uint64_t cd = get(tail, eocd + 16, 4);
    ZipContents contents;
    contents.comment = tail.substr(eocd + 22, get(tail, eocd + 20, 2));
    if (count == 0xFFFF || cd == 0xFFFFFFFFull || cd_size == 0xFFFFFFFFull) {
        // Eight bytes into the locator, past its signature and disk number, is the offset of the
        // ZIP64 end record.
        const std::uint64_t end64 = get(tail, eocd - 20 + 8, 8);
        const std::string rec = read_at(end64, 56);
        count = get(rec, 32, 8);
        cd_size = get(rec, 40, 8);
        cd = get(rec, 48, 8);
    }
    const std::string s = read_at(cd, cd_size);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (get(s, at, 4) != 0x02014b50) throw std::runtime_error("zip: bad central record");
        // Kept because at moves on to the next record before this one's CRC is compared with the
        // local header.
        const std::size_t at_record = at;
        ZipRecord r;
        r.version_needed = static_cast<std::uint16_t>(get(s, at + 6, 2));
        r.flags = static_cast<std::uint16_t>(get(s, at + 8, 2));
        r.method = static_cast<std::uint16_t>(get(s, at + 10, 2));
        r.dos_time = static_cast<std::uint16_t>(get(s, at + 12, 2));
        r.dos_date = static_cast<std::uint16_t>(get(s, at + 14, 2));
        r.compressed_size = get(s, at + 20, 4);
        r.size = get(s, at + 24, 4);
        const std::size_t name_len = get(s, at + 28, 2), extra_len = get(s, at + 30, 2), comment_len = get(s, at + 32, 2);
        std::uint64_t offset = get(s, at + 42, 4);
        r.name = s.substr(at + 46, name_len);
        // ZIP64 extra: the fields that are saturated, in order.
        for (std::size_t e = at + 46 + name_len; e + 4 <= at + 46 + name_len + extra_len;) {
            const std::uint64_t id = get(s, e, 2), len = get(s, e + 2, 2);
            if (id == 1) {
                // Only saturated fields have a value here, so p advances only when one is
                // consumed. If just the offset is saturated, it is the first value, at e + 4.
                std::size_t p = e + 4;
                if (r.size == 0xFFFFFFFF) r.size = get(s, p, 8), p += 8;
                if (r.compressed_size == 0xFFFFFFFF) r.compressed_size = get(s, p, 8), p += 8;
                if (offset == 0xFFFFFFFF) offset = get(s, p, 8);
            }
            e += 4 + len;
        }
        at += 46 + name_len + extra_len + comment_len;

        const std::string local = read_at(offset, 30);
        if (get(local, 0, 4) != 0x04034b50) throw std::runtime_error("zip: bad local header");
        // Without a data descriptor the local header repeats the central record's fields.
        const std::uint64_t central_crc = get(s, at_record + 16, 4);
        if (!(r.flags & 0x0008) &&
            (get(local, 14, 4) != central_crc || get(local, 8, 2) != r.method ||
             (get(local, 18, 4) != 0xFFFFFFFF && get(local, 18, 4) != r.compressed_size) ||
             (get(local, 22, 4) != 0xFFFFFFFF && get(local, 22, 4) != r.size)))
            throw std::runtime_error("zip: local header of " + r.name + " disagrees with the central directory");
        // These lengths come from the local header because its extra field can differ from the
        // central one, for example 20 bytes against 28 when the offset is also 64-bit.
        const std::size_t lname = get(local, 26, 2), lextra = get(local, 28, 2);
        const std::string extra = read_at(offset + 30 + lname, lextra);
        for (std::size_t e = 0; e + 4 <= extra.size();) {
            if (get(extra, e, 2) == 1) r.local_zip64 = true;
            e += 4 + get(extra, e + 2, 2);
        }
        if (!skip_data) {
            // The length comes from the central record, as the local field may hold only the ZIP64
            // marker. Methods other than stored and deflate leave data empty.
            const std::string payload = read_at(offset + 30 + lname + lextra, r.compressed_size);
            if (r.method == kZipStored) r.data = payload;
            else if (r.method == kZipDeflate) r.data = inflate_raw(payload, r.size);
        }
        contents.records.push_back(std::move(r));
    }
    return contents;
}

}  // namespace orvex::test
