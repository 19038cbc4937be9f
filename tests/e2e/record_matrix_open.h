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
    static const std::vector<OpenFault> list = {};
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
