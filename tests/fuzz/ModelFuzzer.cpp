// libFuzzer target: the whole read sequence and the text output on a model
// file held in memory. Every outcome but a clean result or one of the
// converter's own errors (a crash, a leak, a hang, running out of memory) is
// a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "converter/ReadSequence.h"
#include "converter/TextOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        meshdump::MeshTables tables = meshdump::ReadMeshTablesFromMemory(bytes, "fuzz.mod");
        std::string text = meshdump::FormatMeshTables(tables);
        meshdump::FreeMeshTables(tables);
    } catch (const meshdump::FileError&) {
    } catch (const meshdump::FormatError&) {
    } catch (const meshdump::CorruptModelError&) {
    }
    return 0;
}
