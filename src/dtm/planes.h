#pragma once

// The moves of one man over a plane of frames at once. A plane holds the
// frames of one side to move and one square of the white king in which two
// men's squares vary: 64 x 64 words, a row for each square of the man that
// moves and in it a word for each square of the other man. The man's move
// from s to t keeps the other man where he is, so it maps row t onto row s
// word by word, closed where the black king stands on t or between; along a
// line, the reach through t is t's own word ORed with the reach beyond it,
// so that a line is walked once from its far end, whatever the man's square.
// Inside the library only.

#include <cstddef>

#include "../position/position.h"
#include "words.h"

namespace kpk::dtm {

inline constexpr std::size_t planeRows = squareCount;
inline constexpr std::size_t planeWords = planeRows * squareCount;

// reach[s][o], for a knight, bishop, rook or queen on s and the other man on
// o: the places from which a move of the man that takes nothing, to some t,
// reaches a place of after[t][o]. The white king on king and the other man
// stop the man. The words [t][t] of after, two men on one square, must be
// empty, as no position has them.
void planeMoves(Piece piece, Square king, const Word* after, Word* reach);

// Into rows, as planeMoves reads them for the man of the frames' lowest
// square, the words of the planeWords frames from frames on, in which that
// man's square is the lower six bits of the frame's number and the other
// man's the higher. With twins (the white king on the long diagonal, where a
// frame and its twin, the men reflected in the diagonal, hold the same
// positions and only the lower of the two is solved) a frame whose twin is
// lower takes its twin's word reflected, and a frame that is its own twin
// both images of its word.
void lowestManRows(const Word* frames, bool twins, Word* rows);

// ORs into the words of the planeWords frames from frames on, in which the
// higher six bits of the frame's number are the square of the man whose
// rows reach has (so that reach lies as the frames do), each frame's word of
// reach, taken within mask, within its word of within. With twins a frame
// whose twin is lower takes nothing, and every other takes its twin's word
// reflected too.
void addHighestManRows(const Word* reach, Word mask, bool twins, const Word* within, Word* frames);

}  // namespace kpk::dtm
