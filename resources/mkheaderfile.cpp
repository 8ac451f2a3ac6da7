// mkheaderfile TABLE OUTPUT: writes HeaderFile.cfg from the reviewed text
// table (resources/HeaderFile.table). Any row that does not check out stops
// the build, so a mistyped signature never reaches the program.
//
// Record layout (321 bytes, numbers big-endian): name at 272 (16 bytes,
// NUL-terminated), signature offset at 292 (u32), signature length at 296
// (signed byte; -1 for "never"), signature bytes at 297 (17), format id at 314
// (the position, for readers' convenience; the loader replaces it anyway),
// default size in KB at 315 (u32). Everything else is 0.

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the table line by line, skips blank lines and lines starting with '#', and splits each
// remaining row on '|' into six trimmed fields. Each field is checked, and the row is packed into
// one zeroed 321-byte record appended to a buffer held in memory. The first bad row prints
// "table:line: reason" and ends with status 1, so OUTPUT is left untouched. Once every row passes,
// the buffer goes to OUTPUT.tmp, which is then renamed to OUTPUT.
constexpr size_t RecordSize = 321;
// Bounds the offset field and also offset plus signature length, so any signature ends within the
// first 512 bytes.
constexpr size_t SmallestSector = 512;

std::string trim(const std::string &text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '|'))
        fields.push_back(trim(field));
    return fields;
}

// Accepts only plain decimal digits, so a sign, spaces or a "0x" prefix fail here rather than
// being read by strtoull. errno catches values too big for unsigned long long, and limit catches
// the rest. For example, "512" with limit 512 passes and "513" fails. On failure, value is left as
// it was.
bool parseNumber(const std::string &text, uint64_t limit, uint64_t &value)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno || v > limit)
        return false;
    value = v;
    return true;
}

// Writes the most significant byte first, so 512 (0x00000200) becomes 00 00 02 00.
void put32(unsigned char *at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// Returns 1 so that main can end with "return fail(...)".
int fail(const std::string &table, int line, const std::string &why)
{
    std::cerr << table << ":" << line << ": " << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Status 2 is used for wrong usage and 1 for every other failure.
    if (argc != 3) {
        std::cerr << "usage: mkheaderfile TABLE OUTPUT\n";
        return 2;
    }
    const std::string tablePath = argv[1];
    std::ifstream table(tablePath);
    if (!table) {
        std::cerr << "mkheaderfile: cannot read " << tablePath << "\n";
        return 1;
    }

    std::vector<unsigned char> output;
    std::string line;
    int lineNumber = 0;
    // Counts accepted rows, which is also the position the next row must carry.
    uint64_t expected = 0;
    while (std::getline(table, line)) {
        ++lineNumber;
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        const std::vector<std::string> f = splitFields(text);
        if (f.size() != 6)
            return fail(tablePath, lineNumber, "a row has six fields separated by |");

        uint64_t position = 0, offset = 0, defaultKb = 0;
        // Capped at 255 because the position is stored in the single byte at 314.
        if (!parseNumber(f[0], 255, position) || position != expected)
            return fail(tablePath, lineNumber, "positions run 0, 1, 2, ... without gaps");
        ++expected;

        // "-" stands for an empty name, which leaves the whole name field zero. At most 15
        // characters keeps room for the NUL in the 16-byte field.
        std::string name = f[1] == "-" ? std::string() : f[1];
        if (name.size() > 15)
            return fail(tablePath, lineNumber, "a name has at most 15 characters");
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '/')
                return fail(tablePath, lineNumber, "names are printable ASCII without '/'");

        // A "never" row may have offset 512, but a row with signature bytes at 512 fails the range
        // check below.
        if (!parseNumber(f[2], SmallestSector, offset))
            return fail(tablePath, lineNumber, "bad signature offset");

        std::vector<unsigned char> signature;
        int length;
        if (f[3] == "never") {
            length = -1;
        } else {
            std::istringstream hex(f[3]);
            std::string byte;
            while (hex >> byte) {
                if (byte.size() != 2 || !std::isxdigit(static_cast<unsigned char>(byte[0]))
                    || !std::isxdigit(static_cast<unsigned char>(byte[1])))
                    return fail(tablePath, lineNumber, "signature bytes are two hex digits each");
                // Two hex digits give a value from 0 to 255, so the cast loses nothing.
                signature.push_back(static_cast<unsigned char>(std::strtoul(byte.c_str(), nullptr, 16)));
            }
            if (signature.empty() || signature.size() > 17)
                return fail(tablePath, lineNumber, "a signature has 1 to 17 bytes (or is \"never\")");
            length = static_cast<int>(signature.size());
            // For example, offset 500 with 13 bytes ends at 513 and is rejected, while 12 bytes
            // end at 512 and pass.
            if (offset + signature.size() > SmallestSector)
                return fail(tablePath, lineNumber, "a signature must lie within the first 512 bytes");
        }

        // Below 4 GiB in bytes, so that default size x 1024 stays a 32-bit size.
        if (!parseNumber(f[4], 4194303, defaultKb))
            return fail(tablePath, lineNumber, "bad default size");
        // The source column is only checked for being non-empty and is not stored in the record.
        if (f[5].empty())
            return fail(tablePath, lineNumber, "every row says where its signature comes from");

        // Zero-filling supplies the name's terminating NUL and every byte the layout leaves
        // unused.
        unsigned char record[RecordSize] = {};
        for (size_t i = 0; i < name.size(); ++i)
            record[272 + i] = static_cast<unsigned char>(name[i]);
        put32(record + 292, static_cast<uint32_t>(offset));
        // -1 becomes 0xFF through signed char, and lengths 1 to 17 are stored unchanged.
        record[296] = static_cast<unsigned char>(static_cast<signed char>(length));
        for (size_t i = 0; i < signature.size(); ++i)
            record[297 + i] = signature[i];
        record[314] = static_cast<unsigned char>(position);
        put32(record + 315, static_cast<uint32_t>(defaultKb));
        output.insert(output.end(), record, record + RecordSize);
    }
    // A table with only comments or blank lines is rejected rather than producing an empty file.
    if (expected == 0) {
        std::cerr << tablePath << ": no rows\n";
        return 1;
    }

    const std::string outPath = argv[2];
    const std::string temporary = outPath + ".tmp";
    {
        // The inner scope closes the stream before the rename. The state check after the write
        // covers both a failed open and a failed write.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(output.data()), static_cast<std::streamsize>(output.size()));
        if (!out) {
            std::cerr << "mkheaderfile: cannot write " << temporary << "\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), outPath.c_str()) != 0) {
        std::cerr << "mkheaderfile: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}
