// Our constant tables against the data file of the standard's tables: every
// array, every value, and no array of the file left unchecked.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/g729/G729Tables.h"

namespace {

const char* const kTablesFile = QUOR_SOURCE_DIR "/../shared/codecs/g729a/tables.txt";

// One array of the file, flattened in reading order. int64_t holds both 16-bit and 32-bit values.
// count starts at 1 because the dimensions are multiplied into it.
struct FileTable {
    std::string type;
    std::vector<int64_t> values;
    size_t count = 1;
};

// cur is the parser's state: while it is null, the next line with text is a header of name, type
// and dimensions; after that, lines add values until a blank line ends the array. A file that
// cannot be opened gives an empty map.
std::map<std::string, FileTable> ReadTables(const char* path)
{
    std::map<std::string, FileTable> tables;
    std::ifstream in(path);
    std::string line;
    FileTable* cur = nullptr;
    while (std::getline(in, line)) {
        // Comment lines are skipped before the blank-line test, so one inside an array does not
        // end it.
        if (!line.empty() && line[0] == '#')
            continue;
        if (line == "constants")
            break;
        // Counting \r as blank lets an empty line with a CRLF ending close the array too.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            cur = nullptr;
            continue;
        }
        std::istringstream ss(line);
        if (!cur) {
            std::string name, dims;
            ss >> name;
            // The pointer stays valid as more arrays are added, since std::map does not move its
            // elements.
            cur = &tables[name];
            ss >> cur->type >> dims;
            std::istringstream ds(dims);
            std::string d;
            // Dimensions are split at 'x': 2x5 gives 1 * 2 * 5 = 10 values.
            while (std::getline(ds, d, 'x'))
                cur->count *= std::stoul(d);
            continue;
        }
        int64_t v;
        while (ss >> v)
            cur->values.push_back(v);
    }
    return tables;
}

// data has lost its element type, so wide must say whether to read it as int32_t or int16_t.
struct OurTable {
    const char* fileName;
    const void* data;
    size_t count;
    bool wide;
};


// sizeof covers all dimensions, so count is the flattened length. Listing a 32-bit table with the
// 16-bit macro would double its count and fail the comparison.
#define G729_TABLE(file, ours) OurTable{file, &g729::ours, sizeof g729::ours / sizeof(int16_t), false}
#define G729_TABLE32(file, ours) OurTable{file, &g729::ours, sizeof g729::ours / sizeof(int32_t), true}

const OurTable kOurs[] = {
    G729_TABLE("hamwindow", kLpWindow),      G729_TABLE("lag_h", kLagWindowHi),
    G729_TABLE("lag_l", kLagWindowLo),       G729_TABLE("table", kCosTable),
    G729_TABLE("slope", kCosSlope),          G729_TABLE("table2", kCosTable64),
    G729_TABLE("slope_cos", kCosSlope64),    G729_TABLE("slope_acos", kAcosSlope64),
    G729_TABLE("lspcb1", kLspCb1),           G729_TABLE("lspcb2", kLspCb2),
    G729_TABLE("fg", kLspMa),                G729_TABLE("fg_sum", kLspMaSum),
    G729_TABLE("fg_sum_inv", kLspMaSumInv),  G729_TABLE("grid", kChebGrid),
    G729_TABLE("inter_3l", kInter3),         G729_TABLE("pred", kGainPred),
    G729_TABLE("gbk1", kGainCb1),            G729_TABLE("gbk2", kGainCb2),
    G729_TABLE("map1", kGainMap1),           G729_TABLE("map2", kGainMap2),
    G729_TABLE("coef", kGainCoef),           G729_TABLE32("L_coef", kGainCoefL),
    G729_TABLE("thr1", kGainThr1),           G729_TABLE("thr2", kGainThr2),
    G729_TABLE("imap1", kGainIMap1),         G729_TABLE("imap2", kGainIMap2),
    G729_TABLE("b100", kPostHpB),            G729_TABLE("a100", kPostHpA),
    G729_TABLE("b140", kPreHpB),             G729_TABLE("a140", kPreHpA),
    G729_TABLE("bitsno", kParamBits),        G729_TABLE("tabpow", kPow2Table),
    G729_TABLE("tablog", kLog2Table),        G729_TABLE("tabsqr", kInvSqrtTable),
    G729_TABLE("tab_zone", kTamingZone),
};

TEST(G729Tables, EqualTheDataFile)
{
    // Probed first so that a missing file is reported by name and not as a wrong number of arrays.
    std::ifstream probe(kTablesFile);
    ASSERT_TRUE(probe.good()) << "missing " << kTablesFile;
    auto tables = ReadTables(kTablesFile);
    // Equal numbers, with every name in kOurs distinct and found below, leave no array of the file
    // unmatched.
    ASSERT_EQ(tables.size(), std::size(kOurs)) << "every array of the file has one of ours";
    for (const OurTable& ours : kOurs) {
        SCOPED_TRACE(ours.fileName);
        auto it = tables.find(ours.fileName);
        ASSERT_NE(it, tables.end());
        const FileTable& file = it->second;
        EXPECT_EQ(file.type, ours.wide ? "Word32" : "Word16");
        // Checks the file against its own header before its values are indexed.
        ASSERT_EQ(file.values.size(), file.count);
        ASSERT_EQ(file.count, ours.count);
        for (size_t i = 0; i < ours.count; i++) {
            int64_t v = ours.wide ? static_cast<const int32_t*>(ours.data)[i]
                                  : static_cast<const int16_t*>(ours.data)[i];
            ASSERT_EQ(v, file.values[i]) << "value " << i;
        }
    }
}

} // namespace
