// Copies of plain global settings taken once and put back after every input, for the decoders
// whose effect is to change such settings (argument lines): a finding then reproduces from its
// one input, whatever ran before it.
#pragma once

#include <cstring>
#include <vector>

namespace zeb_fuzz {

class snapshot {
public:
    template <class T> void keep(T &global) {
        parts_.push_back({&global, sizeof global, {}});
        parts_.back().copy.resize(sizeof global);
        memcpy(parts_.back().copy.data(), &global, sizeof global);
    }
    void restore() const {
        for (const part &p : parts_)
            memcpy(p.where, p.copy.data(), p.size);
    }

private:
    struct part {
        void *where;
        size_t size;
        std::vector<unsigned char> copy;
    };
    std::vector<part> parts_;
};

} // namespace zeb_fuzz
