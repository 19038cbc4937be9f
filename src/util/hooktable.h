// Tables of hooks that several owners fill: each owner installs only its own slots.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

// Copies every non-null slot of `given` into `table` and keeps the others. The tables are
// plain structs of pointers only (function pointers, and the odd pointer to a shared value), so
// each slot is one pointer-sized step.
template <class Table> void hook_table_take(Table &table, const Table &given) {
    using slot = void (*)();
    static_assert(std::is_trivially_copyable_v<Table>);
    static_assert(sizeof(Table) % sizeof(slot) == 0, "a hook table holds pointers only");
    auto *to = reinterpret_cast<unsigned char *>(&table);
    const auto *from = reinterpret_cast<const unsigned char *>(&given);
    for (size_t at = 0; at < sizeof(Table); at += sizeof(slot)) {
        slot s;
        memcpy(&s, from + at, sizeof s);
        if (s)
            memcpy(to + at, &s, sizeof s);
    }
}
