// The macOS build names keys and permissions as a Mac does.
#include <gtest/gtest.h>

#include "platform/vocabulary.h"

namespace orlavo {
namespace {

TEST(MacVocabulary, IsTheNativeVocabularyOfTheMacBuild) {
  EXPECT_EQ(&native_vocabulary(), &MAC_VOCABULARY);
}

}  // namespace
}  // namespace orlavo
