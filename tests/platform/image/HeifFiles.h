// Hand-built HEIF files for the decode plan's tests: boxes written byte by byte around coded
// data taken from a photo libheif's own HEVC encoder wrote, so any structure can be shaped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kerravine::test::heif {

std::string be(uint64_t v, int n);
std::string box(const char* type, const std::string& payload);
std::string fullBox(const char* type, int version, const std::string& payload);

struct Item {
    uint32_t id = 0;
    const char* type = "hvc1";
    std::string data;             // stored after the meta box (or in 'idat' when inIdat)
    std::vector<int> properties;  // 1-based indices into the property list
    bool inIdat = false;
};

struct Reference {
    const char* type;
    uint32_t from;
    std::vector<uint32_t> to;
};

// ftyp ('heic'), meta (hdlr, pitm, iinf, iloc, iprp, iref, idat) and mdat.
std::string file(uint32_t primary, const std::vector<Item>& items, const std::vector<std::string>& properties,
                 const std::vector<Reference>& references = {});

std::string ispe(uint32_t width, uint32_t height);
// Grid data: rows x columns of tiles on a width x height canvas.
std::string gridData(int rows, int columns, uint32_t width, uint32_t height);

// An HEVC sequence parameter set NAL unit (header included) for a 4:2:0 8-bit picture.
std::string hevcSps(uint32_t width, uint32_t height);
// The same with a 32-bit length in front, as libheif stores NAL units in an item's data.
std::string lengthPrefixed(const std::string& nal);
// An 'hvcC' property holding one NAL unit array per unit.
std::string hvcC(const std::vector<std::string>& units);
// An AV1 reduced still-picture sequence header OBU (with its size field) for width x height.
std::string av1SequenceHeader(uint32_t width, uint32_t height);
std::string av1C(const std::string& configObus);

// A flat 512 x 512 picture through libheif's HEVC encoder: its 'hvcC' box and its coded data.
struct CodedTile {
    std::string hvcC;
    std::string data;
};
std::optional<CodedTile> encodedTile(const std::filesystem::path& scratch);

// 9216 x 16384 (151 megapixels) as a grid of 32 x 18 references to one 512 x 512 tile: about
// 1.5 KB that libheif would decode whole. The primary image is that grid, an 'iden' of it, or
// a 512 x 512 grid whose one tile it is (libheif decodes the whole inner grid to paste a corner).
enum class Wrapping { none, iden, outerGrid };
std::string wideGrid(const CodedTile& tile, Wrapping wrapping = Wrapping::none);

}  // namespace kerravine::test::heif
