// Hostile evaluated texts for the TSL renderers, encoders and outputs: long runs of tokens,
// unterminated and oversized tokens, deep parentheses and control and high bytes.
#pragma once

#include <string>
#include <vector>

namespace zeb_test {

// Texts an expression or a peer may leave in a display's evaluated text.
inline std::vector<std::string> tsl_hostile_texts() {
    std::vector<std::string> texts;
    std::string tokens;
    while (tokens.size() + 6 <= 299)
        tokens += "AC(1)";
    tokens.resize(299, 'A');
    texts.push_back(tokens);
    texts.push_back("AC(");
    texts.push_back("CAM AC(");
    texts.push_back("AJ(" + std::string(295, '9'));
    texts.push_back(std::string(140, '(') + "AC(1)" + std::string(140, ')'));
    texts.push_back("AC(" + std::string(29, '9') + ")AJ(" + std::string(28, '9') + ")X");
    texts.push_back("AC(99999999999999999999)AF(4294967296)AJ(4294967297)");
    std::string low, high;
    for (int b = 1; b < 0x20; b++)
        low += static_cast<char>(b);
    for (int b = 0x80; b < 0x100; b++)
        high += static_cast<char>(b);
    texts.push_back(low);
    texts.push_back(high.substr(0, 128));
    texts.push_back("AC(1)" + low + "AC(2)" + high.substr(0, 60) + "AC(3)AC(15)AC(4)");
    texts.push_back(std::string(299, '\xFE'));
    texts.push_back(std::string(299, ' '));
    return texts;
}

} // namespace zeb_test
