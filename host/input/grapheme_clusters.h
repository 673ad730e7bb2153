#pragma once

#include <QString>
#include <vector>

namespace host {

// The user-perceived characters of a text (extended grapheme clusters), in
// order: a letter with its combining marks, a flag, or a whole emoji sequence
// is one entry. Split by ICU, whose rules follow current Unicode.
std::vector<QString> graphemeClusters(const QString& text);

}  // namespace host
