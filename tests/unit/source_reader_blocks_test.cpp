// The reader takes line ends and form feeds out of the text in blocks; these texts put every
// kind of terminator at every position around those blocks and around the reader's buffer end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lexer/source_reader.h"

namespace {

// The text the reader must deliver: LF, FF and CR LF removed, everything else kept.
std::string without_terminators(const std::string& text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\f') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    kept.push_back(c);
  }
  return kept;
}

// Everything the reader delivers, taken in pieces of `piece` characters.
std::string read_all(const std::string& text, std::size_t piece) {
  auto reader = std::make_unique<pl0::source_reader>();
  reader->open_memory(text.data(), text.size());
  std::string got;
  std::string chunk(piece, '\0');
  while (!reader->at_end()) {
    const std::size_t n = reader->take(chunk.data(), piece);
    EXPECT_GT(n, 0u);
    got.append(chunk, 0, n);
  }
  return got;
}

TEST(source_reader_blocks, random_texts_lose_exactly_their_terminators) {
  std::mt19937 random(20261222);
  const std::string alphabet = "ab \t\r\n\f\x80";
  for (const std::size_t size : {1u, 15u, 16u, 17u, 33u, 1000u, 65535u, 65536u, 65537u, 200000u}) {
    for (int round = 0; round < 4; ++round) {
      std::string text(size, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      for (const std::size_t piece : {1u, 81u, 100000u}) {
        EXPECT_EQ(read_all(text, piece), without_terminators(text)) << size << " " << piece;
      }
    }
  }
}

TEST(source_reader_blocks, carriage_return_at_the_edge_of_a_read) {
  // The reader fills 65536 bytes at a time: a CR LF split by that edge is still one line end,
  // and a CR left last in the text is a character.
  for (const std::size_t at : {65534u, 65535u, 65536u}) {
    std::string text(at, 'x');
    text += "\r\ny\r";
    EXPECT_EQ(read_all(text, 81), std::string(at, 'x') + "y\r") << at;
  }
}

TEST(source_reader_blocks, only_terminators_is_at_end_at_once) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "\r\n\n\f";
  auto reader = std::make_unique<pl0::source_reader>();
  reader->open_memory(text.data(), text.size());
  EXPECT_TRUE(reader->at_end());
}

}  // namespace
