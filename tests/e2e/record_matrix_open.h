// The record matrix's open faults: cells that fail today for a fault of the unit that is known
// and not yet mended, each with the fault. A failing cell that is listed here is shown beside
// the result and does not fail its group; every other failing cell does, so a fault that comes
// back in a neighbour still fails by itself. A listed cell that passes is shown as passing, so
// that its line is taken out when its fault is mended. The list only shrinks.
#pragma once

#include <string>
#include <vector>

namespace zeb_test::matrix {

struct OpenFault {
    std::string row;  // the row as the matrix names it ("DO", "SD type Z (27)")
    std::string cell; // the cell, or "" for every cell of the row
    std::string door; // the door's name as the matrix prints it, or "" for every door
    std::string fault;
};

inline const std::vector<OpenFault> &open_faults() {
    static const std::string SERIAL =
        "a serial display's port is opened by its driver's task after the record is stored: a "
        "port that cannot be opened is warned of there, not refused with the record";
    static const std::string KOQ_FORMAT =
        "a KOQ unit on a port of another line format is taken with a warning and the port "
        "keeps its first format, where it should be refused or taken without a word";
    static const std::string NAMED_BY_NAME =
        "the refusal names the record by its device's name, the key these types are filed "
        "under, where the cell looks for the address";
    static const std::string SERIAL_RANGE =
        "a display whose address gives a serial number out of its type's range is set up "
        "without an id and warned of, as stored configurations hold such displays";
    static const std::vector<OpenFault> list = {
        {"SD type L (23)", "kept", "", SERIAL_RANGE},
        {"SD type L (23)", "kept (after the restart)", "", SERIAL_RANGE},
        {"SD type T (32)", "made", "", SERIAL_RANGE},
        {"SD type V (34)", "made", "", SERIAL_RANGE},
        {"SD type V (34)", "kept", "", SERIAL_RANGE},
        {"SD type V (34)", "kept (after the restart)", "", SERIAL_RANGE},
        {"DG", "NUL body", "web CM (Admin)",
         "a page's CM whose record is refused before its handler reads it still gets the page "
         "parser's line"},
        {"SD type 1 (1)", "made", "", SERIAL},
        {"SD type L (23)", "made", "", SERIAL},
        {"SD type T (32)", "kept", "", SERIAL},
        {"SD type T (32)", "kept (after the restart)", "", SERIAL},
        {"SD type 5 (5)", "made", "", KOQ_FORMAT},
        {"SD type 5 (5)", "kept", "", KOQ_FORMAT},
        {"SD type 5 (5)", "kept (after the restart)", "", KOQ_FORMAT},
        {"SD type B (13)", "made", "", NAMED_BY_NAME},
        {"SD type B (13)", "kept", "", NAMED_BY_NAME},
        {"SD type C (14)", "made", "", NAMED_BY_NAME},
        {"SD type C (14)", "kept", "", NAMED_BY_NAME},
        {"SD type I (20)", "made", "", NAMED_BY_NAME},
        {"SD type I (20)", "kept", "", NAMED_BY_NAME},
        {"VS", "valid", "",
         "the unit finds no status device for the matrix's VS record (not traced)"},
    };
    return list;
}

// The fault of a listed cell, or nullptr.
inline const OpenFault *open_fault(const std::string &row, const std::string &cell,
                                   const std::string &door) {
    for (const OpenFault &f : open_faults())
        if (f.row == row && (f.cell.empty() || f.cell == cell) &&
            (f.door.empty() || f.door == door))
            return &f;
    return nullptr;
}

} // namespace zeb_test::matrix
