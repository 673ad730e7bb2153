#include "host/input/grapheme_clusters.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>

namespace host {
namespace {

// Whole code points: the fallback when ICU cannot split the text.
std::vector<QString> codePoints(const QString& text) {
  std::vector<QString> points;
  for (qsizetype i = 0; i < text.size();) {
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const qsizetype width = pair ? 2 : 1;
    points.push_back(text.mid(i, width));
    i += width;
  }
  return points;
}

}  // namespace

std::vector<QString> graphemeClusters(const QString& text) {
  if (text.isEmpty()) return {};
  if (text.size() > std::numeric_limits<int32_t>::max()) return codePoints(text);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) return codePoints(text);

  // QString and ICU share UTF-16, so boundaries are QString positions as well.
  const icu::UnicodeString units(false, reinterpret_cast<const UChar*>(text.utf16()),
                                 static_cast<int32_t>(text.size()));
  breaks->setText(units);
  std::vector<QString> clusters;
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    clusters.push_back(text.mid(start, end - start));
  }
  return clusters;
}

}  // namespace host
