#pragma once

// Endings as data: which men stand beside the two kings, and how each
// position of an ending maps to its place in the ending's tables. Part of the
// interface only so that probeValue (dtm.h) can be inlined.
//
// An ending is stored with the stronger side as White: more men, or the
// stronger men (queen, rook, bishop, knight, pawn in that order); KRvKQ is
// KQvKR with the colours exchanged. Its men are listed White's first, the
// stronger first. Each position has one index, the black king's square last,
// so that the 64 places of one placement of the other men lie side by side:
//
//   without pawns: index = side * sideSize + ((king slot * 64 + man 1) * 64 + man 2) * 64 + black king
//   with pawns:    index = side * sideSize + ((pawns * 64 + white king) * 64 + piece) * 64 + black king
//
// with as many men factors as the ending has men. Without pawns, one of the
// eight symmetries of the board takes the white king into the triangle
// a1-d1-d4 (10 slots); with the white king on the a1-h8 diagonal, the
// reflection in that diagonal is also taken where it gives the smaller index.
// With pawns, the mirror between the d- and e-files takes the first pawn to
// the files a to d (24 squares), a second pawn on any of its 48 squares, and
// the white king anywhere. Two men of one kind and colour are placed as a
// set: the lower square first. The places of the other images of a position
// (the other reflection in the diagonal, like men in the other order) hold
// its values too; places that are no position are never read.

#include <array>
#include <cstdint>
#include <string_view>

#include "../board/board.h"
#include "../position/position.h"

namespace kpk::dtm {

// The men beside the kings, in stored order.
struct Material {
    int count = 0;
    Piece piece[maxExtraMen] = {};
    Side owner[maxExtraMen] = {};
};

// Whether man a comes before man b in the stored order.
constexpr bool storedBefore(Piece a, Side aOwner, Piece b, Side bOwner) {
    return aOwner != bOwner ? aOwner < bOwner : a > b;
}

inline constexpr int endingCount = 36;   // of two, three and four men
inline constexpr int triangleSlots = 10;
inline constexpr int firstPawnSquares = 24;  // files a to d, ranks 2 to 7
inline constexpr int pawnSquares = 48;       // ranks 2 to 7

struct EndingInfo {
    Material material;
    bool pawns = false;
    bool identical = false;  // two men of one kind and colour
    int pawnCount = 0;
    int firstPawn = 0;        // the stored man that is the first pawn
    std::uint32_t sideSize = 0;       // places for one side to move
    std::uint32_t slices = 1;         // placements of the pawns (1 without pawns)
    std::uint32_t sliceFrames = 0;    // placements of the other men but the black king, per slice
    char name[8] = {};                // "KQvKR"
};

// The place of a first pawn on the files a to d, and of another pawn.
constexpr int firstPawnCode(Square s) { return (rankOf(s) - 1) * (fileD + 1) + fileOf(s); }
constexpr Square firstPawnSquare(int code) { return makeSquare(code % (fileD + 1), code / (fileD + 1) + 1); }
constexpr int pawnCode(Square s) { return s - fileCount; }
constexpr Square pawnSquare(int code) { return code + fileCount; }

// The triangle a1-d1-d4: files a to d, ranks not above the file.
constexpr bool inTriangle(Square s) { return fileOf(s) <= fileD && rankOf(s) <= fileOf(s); }
constexpr Square transposeSquare(Square s) { return ((s & 7) << 3) | (s >> 3); }
// The same by a table: one load in the generator's loops over moves.
inline constexpr auto transposedSquares = [] {
    std::array<std::uint8_t, squareCount> t{};
    for (Square s = 0; s < squareCount; ++s)
        t[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(transposeSquare(s));
    return t;
}();
constexpr bool onLongDiagonal(Square s) { return fileOf(s) == rankOf(s); }

// What to XOR onto a square, and whether to transpose it after, to take the
// white king on s into the triangle.
struct Symmetry {
    std::uint8_t flip = 0;
    bool transpose = false;
};

constexpr Symmetry triangleSymmetry(Square s) {
    const int x = (fileOf(s) > fileD ? fileH : 0) | (rankOf(s) > fileD ? fileH * fileCount : 0);
    const Square flipped = s ^ x;
    return {static_cast<std::uint8_t>(x), rankOf(flipped) > fileOf(flipped)};
}

constexpr Square applySymmetry(Symmetry m, Square s) {
    const Square flipped = s ^ m.flip;
    return m.transpose ? transposeSquare(flipped) : flipped;
}

struct SlotTables {
    std::array<std::uint8_t, squareCount> triangleSlot{};  // of a triangle square
    std::array<std::uint8_t, triangleSlots> triangleSquare{};
    std::array<Symmetry, squareCount> symmetry{};
    // Every square's image under the symmetry that takes a white king on
    // the first square into the triangle.
    std::array<std::array<std::uint8_t, squareCount>, squareCount> image{};
};

inline constexpr SlotTables slotTables = [] {
    SlotTables t;
    int next = 0;
    for (Square s = 0; s < squareCount; ++s) {
        t.symmetry[static_cast<std::size_t>(s)] = triangleSymmetry(s);
        for (Square o = 0; o < squareCount; ++o)
            t.image[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] =
                static_cast<std::uint8_t>(applySymmetry(triangleSymmetry(s), o));
        if (inTriangle(s)) {
            t.triangleSlot[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(next);
            t.triangleSquare[static_cast<std::size_t>(next++)] = static_cast<std::uint8_t>(s);
        }
    }
    return t;
}();

constexpr int manCode(Piece piece, Side owner) { return owner * 8 + static_cast<int>(piece); }
inline constexpr int manCodes = 16;  // every code, 0 (no man) among them

// Every ending, by number: the bare kings, then one man, then two.
struct EndingList {
    std::array<EndingInfo, endingCount> info{};
    // The ending of two man codes, the larger first (0: no man), and whether
    // its colours are exchanged.
    std::array<std::uint8_t, manCodes * manCodes> byCodes{};
    std::array<bool, manCodes * manCodes> flipByCodes{};
};

constexpr int sideStrength(const Material& m, Side side) {
    // More men first, then the stronger men: a number that orders the sides.
    int count = 0, best = 0, second = 0;
    for (int i = 0; i < m.count; ++i) {
        if (m.owner[i] != side)
            continue;
        const int value = static_cast<int>(m.piece[i]);
        ++count;
        if (value > best) {
            second = best;
            best = value;
        } else if (value > second) {
            second = value;
        }
    }
    return count * 100 + best * 10 + second;
}

constexpr Material sortedMaterial(Material m) {
    if (m.count == 2 && !storedBefore(m.piece[0], m.owner[0], m.piece[1], m.owner[1]) &&
        (m.piece[0] != m.piece[1] || m.owner[0] != m.owner[1])) {
        const Piece p = m.piece[0];
        const Side o = m.owner[0];
        m.piece[0] = m.piece[1];
        m.owner[0] = m.owner[1];
        m.piece[1] = p;
        m.owner[1] = o;
    }
    return m;
}

// The same men with the colours exchanged.
constexpr Material exchangeColours(Material m) {
    for (int i = 0; i < m.count; ++i)
        m.owner[i] ^= 1;
    return sortedMaterial(m);
}

constexpr bool needsColourExchange(const Material& m) { return sideStrength(m, black) > sideStrength(m, white); }

constexpr bool sameMaterial(const Material& a, const Material& b) {
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; ++i)
        if (a.piece[i] != b.piece[i] || a.owner[i] != b.owner[i])
            return false;
    return true;
}

inline constexpr EndingList endingList = [] {
    EndingList list;
    int n = 0;
    const auto add = [&](Material m) {
        EndingInfo& e = list.info[static_cast<std::size_t>(n++)];
        e.material = sortedMaterial(m);
        for (int i = 0; i < m.count; ++i)
            e.pawns |= m.piece[i] == Piece::pawn;
        e.identical = m.count == 2 && m.piece[0] == m.piece[1] && m.owner[0] == m.owner[1];
        std::uint32_t frames = 1;
        for (int i = 0; i < m.count; ++i) {
            if (e.material.piece[i] != Piece::pawn) {
                frames *= squareCount;
            } else {
                e.slices *= e.pawnCount == 0 ? firstPawnSquares : pawnSquares;
                if (e.pawnCount++ == 0)
                    e.firstPawn = i;
            }
        }
        frames *= e.pawns ? squareCount : triangleSlots;  // the white king
        e.sliceFrames = frames;
        e.sideSize = e.slices * frames * squareCount;
        int c = 0;
        for (const Side side : {white, black}) {
            e.name[c++] = 'K';
            for (int i = 0; i < e.material.count; ++i)
                if (e.material.owner[i] == side)
                    e.name[c++] = "KPNBRQ"[static_cast<int>(e.material.piece[i])];
            if (side == white)
                e.name[c++] = 'v';
        }
    };
    constexpr Piece pieces[] = {Piece::pawn, Piece::knight, Piece::bishop, Piece::rook, Piece::queen};
    add(Material{});
    for (const Piece a : pieces)
        add(Material{1, {a, Piece::none}, {white, white}});
    for (const Piece a : pieces)
        for (const Piece b : pieces)
            if (b <= a) {
                add(Material{2, {a, b}, {white, white}});
                add(Material{2, {a, b}, {white, black}});
            }
    // Every pair of man codes, the larger first, finds its ending.
    for (int c0 = 0; c0 < manCodes; ++c0)
        for (int c1 = 0; c1 <= c0; ++c1) {
            Material m;
            for (const int c : {c0, c1})
                if (c != 0 && (c & 7) >= 1 && (c & 7) <= 5) {
                    m.piece[m.count] = static_cast<Piece>(c & 7);
                    m.owner[m.count++] = c >> 3;
                }
            if ((c0 != 0 && ((c0 & 7) < 1 || (c0 & 7) > 5)) || (c1 != 0 && ((c1 & 7) < 1 || (c1 & 7) > 5)))
                continue;
            const bool flip = needsColourExchange(m);
            const Material stored = flip ? exchangeColours(m) : sortedMaterial(m);
            for (int e = 0; e < endingCount; ++e)
                if (sameMaterial(list.info[static_cast<std::size_t>(e)].material, stored)) {
                    list.byCodes[static_cast<std::size_t>(c0 * manCodes + c1)] = static_cast<std::uint8_t>(e);
                    list.flipByCodes[static_cast<std::size_t>(c0 * manCodes + c1)] = flip;
                }
        }
    return list;
}();

constexpr const EndingInfo& endingInfo(int ending) { return endingList.info[static_cast<std::size_t>(ending)]; }

// The name of an ending, such as "KQvKR".
constexpr std::string_view endingName(const EndingInfo& e) {
    std::size_t n = 0;
    while (n < sizeof e.name && e.name[n] != 0)
        ++n;
    return {e.name, n};
}

// The ending of a material and whether its colours are exchanged.
struct EndingOf {
    int ending;
    bool flip;
};

constexpr EndingOf endingOfMaterial(const Material& m) {
    int c0 = m.count > 0 ? manCode(m.piece[0], m.owner[0]) : 0;
    int c1 = m.count > 1 ? manCode(m.piece[1], m.owner[1]) : 0;
    if (c1 > c0) {
        const int c = c0;
        c0 = c1;
        c1 = c;
    }
    const auto key = static_cast<std::size_t>(c0 * manCodes + c1);
    return {endingList.byCodes[key], endingList.flipByCodes[key]};
}

// A position of an ending as the tables see it: colours as stored, men in
// stored order.
struct Placement {
    Side side = white;
    Square whiteKing = 0;
    Square blackKing = 0;
    Square man[maxExtraMen] = {};
};

// The place of a placement of ending e that is already one of the images
// the layout keeps: the white king in the triangle (without pawns) or the
// first pawn on the files a to d; like men in either order, either image in
// the long diagonal.
constexpr std::uint32_t placeOf(const EndingInfo& e, const Placement& p) {
    std::uint32_t index = 0;
    if (e.pawns) {
        const Square first = p.man[e.firstPawn];
        index = static_cast<std::uint32_t>(firstPawnCode(first));
        if (e.pawnCount == 2)
            index = index * pawnSquares + static_cast<std::uint32_t>(pawnCode(p.man[1]));
        index = index * squareCount + static_cast<std::uint32_t>(p.whiteKing);
        if (e.material.count == 2 && e.pawnCount == 1)
            index = index * squareCount + static_cast<std::uint32_t>(p.man[0]);
    } else {
        index = slotTables.triangleSlot[static_cast<std::size_t>(p.whiteKing)];
        for (int i = 0; i < e.material.count; ++i)
            index = index * squareCount + static_cast<std::uint32_t>(p.man[i]);
    }
    return static_cast<std::uint32_t>(p.side) * e.sideSize + index * squareCount +
           static_cast<std::uint32_t>(p.blackKing);
}

constexpr void sortLikeMen(const EndingInfo& e, Placement& p) {
    if (e.identical && p.man[0] > p.man[1]) {
        const Square s = p.man[0];
        p.man[0] = p.man[1];
        p.man[1] = s;
    }
}

// Every square of p seen through the mirror between the d- and e-files.
constexpr void mirrorPlacement(const EndingInfo& e, Placement& p) {
    p.whiteKing ^= fileH;
    p.blackKing ^= fileH;
    for (int i = 0; i < e.material.count; ++i)
        p.man[i] ^= fileH;
}

// The index of a placement of ending e.
[[gnu::always_inline]] constexpr std::uint32_t indexOf(const EndingInfo& e, Placement p) {
    const int count = e.material.count;
    sortLikeMen(e, p);
    if (e.pawns) {
        if (fileOf(p.man[e.firstPawn]) > fileD) {
            mirrorPlacement(e, p);
            sortLikeMen(e, p);
        }
        return placeOf(e, p);
    }
    const auto& image = slotTables.image[static_cast<std::size_t>(p.whiteKing)];
    p.whiteKing = image[static_cast<std::size_t>(p.whiteKing)];
    p.blackKing = image[static_cast<std::size_t>(p.blackKing)];
    for (int i = 0; i < count; ++i)
        p.man[i] = image[static_cast<std::size_t>(p.man[i])];
    sortLikeMen(e, p);
    if (onLongDiagonal(p.whiteKing)) {
        // The reflection in the diagonal, where it places the black king,
        // then the men, on lower squares.
        Placement t = p;
        t.blackKing = transposeSquare(p.blackKing);
        for (int i = 0; i < count; ++i)
            t.man[i] = transposeSquare(p.man[i]);
        sortLikeMen(e, t);
        bool lower = t.blackKing < p.blackKing;
        if (t.blackKing == p.blackKing)
            for (int i = 0; i < count; ++i)
                if (t.man[i] != p.man[i]) {
                    lower = t.man[i] < p.man[i];
                    break;
                }
        if (lower)
            p = t;
    }
    return placeOf(e, p);
}

// The placement at an index (the inverse of indexOf on the places it uses,
// and of placeOf on every place).
constexpr Placement placementAt(const EndingInfo& e, std::uint32_t index) {
    Placement p;
    p.side = static_cast<Side>(index / e.sideSize);
    index %= e.sideSize;
    p.blackKing = static_cast<Square>(index % squareCount);
    index /= squareCount;
    if (e.pawns) {
        if (e.material.count == 2 && e.pawnCount == 1) {
            p.man[0] = static_cast<Square>(index % squareCount);
            index /= squareCount;
        }
        p.whiteKing = static_cast<Square>(index % squareCount);
        index /= squareCount;
        if (e.pawnCount == 2) {
            p.man[1] = pawnSquare(static_cast<int>(index % pawnSquares));
            index /= pawnSquares;
        }
        p.man[e.firstPawn] = firstPawnSquare(static_cast<int>(index));
        return p;
    }
    for (int i = e.material.count - 1; i >= 0; --i) {
        p.man[i] = static_cast<Square>(index % squareCount);
        index /= squareCount;
    }
    p.whiteKing = slotTables.triangleSquare[static_cast<std::size_t>(index)];
    return p;
}

// A position of the library as a placement of its ending.
struct Located {
    int ending;
    std::uint32_t index;
};

// A position as its ending stores it: the colours exchanged where the
// ending's stronger side is Black, the men in stored order, before the
// symmetries of the index.
struct Stored {
    int ending;
    bool flip;
    Placement placed;
};

// The men beside the kings as a lookup takes them: each man's code
// (manCode; 0 for a man the position lacks) and square, the squares of men
// it lacks within the board.
struct CodedMen {
    int code[maxExtraMen];
    Square square[maxExtraMen];
};

// A man's rank in the stored order, the colours exchanged or not: White's
// men (after the exchange) first, then the stronger; none (code 0) last.
constexpr int storedRank(int code, int flip) {
    constexpr int pieceCodes = 8;  // a man's code is its owner times this, plus its piece
    if (code == 0)
        return 2 * pieceCodes;
    return (((code / pieceCodes) ^ flip) & 1) * pieceCodes + (pieceCodes - 1 - code % pieceCodes);
}

// For the codes of two men in a position's order (0 for none): the ending,
// whether its colours are exchanged, and whether the stored order takes
// the second man first.
struct CodePair {
    std::uint8_t ending = 0;
    std::uint8_t flip = 0;
    std::uint8_t swap = 0;
};

inline constexpr std::array<CodePair, manCodes * manCodes> codePairs = [] {
    std::array<CodePair, manCodes * manCodes> t{};
    for (int c0 = 0; c0 < manCodes; ++c0)
        for (int c1 = 0; c1 < manCodes; ++c1) {
            const auto key = static_cast<std::size_t>((c0 > c1 ? c0 : c1) * manCodes + (c0 > c1 ? c1 : c0));
            CodePair& pair = t[static_cast<std::size_t>(c0 * manCodes + c1)];
            pair.ending = endingList.byCodes[key];
            pair.flip = endingList.flipByCodes[key] ? 1 : 0;
            pair.swap = storedRank(c0, pair.flip) > storedRank(c1, pair.flip) ? 1 : 0;
        }
    return t;
}();

// Without a branch on the men, the colours or the order, which a search's
// probes of many endings could not predict.
[[gnu::always_inline]] constexpr Stored storedOf(Side side, Square whiteKing, Square blackKing, const CodedMen& m) {
    const CodePair& pair = codePairs[static_cast<std::size_t>(m.code[0] * manCodes + m.code[1])];
    const int flip = pair.flip;
    // With the colours exchanged the board is turned top to bottom, and the
    // kings change places.
    const int turn = -flip & (fileH * fileCount);
    const int kings = (whiteKing ^ blackKing) & -flip;
    Placement placed;
    placed.side = side ^ flip;
    placed.whiteKing = whiteKing ^ kings ^ turn;
    placed.blackKing = blackKing ^ kings ^ turn;
    // The men in the stored order. Squares of men the position lacks stay
    // within the board, and no index reads them.
    const int men = (m.square[0] ^ m.square[1]) & -static_cast<int>(pair.swap);
    placed.man[0] = (m.square[0] ^ men ^ turn) & (squareCount - 1);
    placed.man[1] = (m.square[1] ^ men ^ turn) & (squareCount - 1);
    return {pair.ending, flip != 0, placed};
}

[[gnu::always_inline]] constexpr Stored storedOf(const Position& p) {
    const auto present = [&p](int i) { return -static_cast<int>(i < p.menCount); };
    // Men beyond the count may hold anything: only a bit of each owner is
    // read, and what they give is masked off.
    const CodedMen m{{manCode(p.men[0].piece, p.men[0].owner & 1) & present(0),
                      manCode(p.men[1].piece, p.men[1].owner & 1) & present(1)},
                     {p.men[0].square, p.men[1].square}};
    return storedOf(p.sideToMove, p.whiteKing, p.blackKing, m);
}

constexpr Located locate(const Position& p) {
    const Stored s = storedOf(p);
    return {s.ending, indexOf(endingInfo(s.ending), s.placed)};
}

// Where a lookup reads a position: a place that holds its values, the first
// image the layout keeps (indexOf's own choice between the diagonal's twins
// and the order of like men is not needed, since every image holds the same
// values), computed with no branch on the ending, so that a search probing
// positions of many endings in turn pays no mispredictions. Each field of a
// place is the code of a square, after the symmetry, times a factor.
enum class SquareCode : std::uint8_t { square, triangleSlot, firstPawn, pawn };

inline constexpr std::array<std::array<std::uint8_t, squareCount>, 4> squareCodes = [] {
    std::array<std::array<std::uint8_t, squareCount>, 4> t{};
    for (Square s = 0; s < squareCount; ++s) {
        const auto i = static_cast<std::size_t>(s);
        t[0][i] = static_cast<std::uint8_t>(s);
        t[1][i] = slotTables.triangleSlot[i];
        t[2][i] = static_cast<std::uint8_t>(fileOf(s) <= fileD && s >= fileCount ? firstPawnCode(s) : 0);
        t[3][i] = static_cast<std::uint8_t>(s >= fileCount ? pawnCode(s) : 0);
    }
    return t;
}();

// The symmetries a lookup applies: that of a white king's square (rows 0 to
// 63, without pawns), none and the mirror between the d- and e-files (rows
// 64 and 65, with pawns).
inline constexpr int noMirrorRow = squareCount;
inline constexpr std::array<std::array<std::uint8_t, squareCount>, squareCount + 2> lookupImages = [] {
    std::array<std::array<std::uint8_t, squareCount>, squareCount + 2> t{};
    for (std::size_t k = 0; k < squareCount; ++k)
        t[k] = slotTables.image[k];
    for (Square s = 0; s < squareCount; ++s) {
        t[noMirrorRow][static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s);
        t[noMirrorRow + 1][static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s ^ fileH);
    }
    return t;
}();

// Each field of a place, as a table of what a square (after the symmetry)
// adds to the place: its code times the field's factor; zero for a man the
// ending lacks.
struct PlaceRecipe {
    std::uint32_t sideSize = 0;
    std::uint8_t firstPawn = 0;
    bool pawns = false;
    std::array<std::uint32_t, squareCount> king{};  // the white king's field
    std::array<std::array<std::uint32_t, squareCount>, maxExtraMen> man{};
};

inline constexpr std::array<PlaceRecipe, endingCount> placeRecipes = [] {
    std::array<PlaceRecipe, endingCount> t{};
    for (int id = 0; id < endingCount; ++id) {
        const EndingInfo& e = endingList.info[static_cast<std::size_t>(id)];
        PlaceRecipe& r = t[static_cast<std::size_t>(id)];
        r.sideSize = e.sideSize;
        r.pawns = e.pawns;
        r.firstPawn = static_cast<std::uint8_t>(e.firstPawn);
        // The fields from the last (the black king's, factor 1) to the first,
        // as placeOf multiplies them.
        std::uint32_t factor = squareCount;
        const auto field = [&factor](std::array<std::uint32_t, squareCount>& f, SquareCode code,
                                     std::uint32_t size) {
            for (std::size_t s = 0; s < squareCount; ++s)
                f[s] = squareCodes[static_cast<std::size_t>(code)][s] * factor;
            factor *= size;
        };
        if (e.pawns) {
            if (e.material.count == 2 && e.pawnCount == 1)
                field(r.man[static_cast<std::size_t>(1 - e.firstPawn)], SquareCode::square, squareCount);
            field(r.king, SquareCode::square, squareCount);
            if (e.pawnCount == 2)
                field(r.man[1], SquareCode::pawn, pawnSquares);
            field(r.man[static_cast<std::size_t>(e.firstPawn)], SquareCode::firstPawn, firstPawnSquares);
        } else {
            for (int i = e.material.count - 1; i >= 0; --i)
                field(r.man[static_cast<std::size_t>(i)], SquareCode::square, squareCount);
            field(r.king, SquareCode::triangleSlot, triangleSlots);
        }
    }
    return t;
}();

// A place of a stored placement of ending id that holds its values.
[[gnu::always_inline]] constexpr std::uint32_t lookupPlace(int id, const Placement& p) {
    const PlaceRecipe& r = placeRecipes[static_cast<std::size_t>(id)];
    const Square first = p.man[0] ^ ((p.man[0] ^ p.man[1]) & -static_cast<int>(r.firstPawn));
    const int mirror = fileOf(first) > fileD ? 1 : 0;
    const int pawns = -static_cast<int>(r.pawns);
    const auto& image =
        lookupImages[static_cast<std::size_t>((p.whiteKing & ~pawns) | ((noMirrorRow + mirror) & pawns))];
    const auto at = [&image](Square s) { return image[static_cast<std::size_t>(s)]; };
    return static_cast<std::uint32_t>(p.side) * r.sideSize + r.king[at(p.whiteKing)] + r.man[0][at(p.man[0])] +
           r.man[1][at(p.man[1])] + at(p.blackKing);
}

// The endings of one man beside the kings (and of none), by the man's code
// (0: no man): what findFewPlace needs of each, in one read, its choices
// made already as masks.
struct FewMenRecipe {
    std::uint8_t ending = 0;
    std::uint8_t turn = 0;       // with the colours exchanged, what turns a square top to bottom; else 0
    std::int32_t swapKings = 0;  // all ones where the kings change places with the colours
    std::int32_t pawn = 0;       // all ones where the man is a pawn
    std::array<std::uint32_t, 2> side{};  // the place of each side to move's first position
    const std::array<std::uint32_t, squareCount>* king = nullptr;  // the white king's field
    const std::array<std::uint32_t, squareCount>* man = nullptr;
};

inline constexpr std::array<FewMenRecipe, manCodes> fewMenRecipes = [] {
    std::array<FewMenRecipe, manCodes> t{};
    for (std::size_t c = 0; c < manCodes; ++c) {
        FewMenRecipe& r = t[c];
        r.ending = endingList.byCodes[c * manCodes];
        const bool flip = endingList.flipByCodes[c * manCodes];
        r.turn = flip ? fileH * fileCount : 0;
        r.swapKings = flip ? -1 : 0;
        const PlaceRecipe& place = placeRecipes[r.ending];
        r.pawn = place.pawns ? -1 : 0;
        r.side = {flip ? place.sideSize : 0, flip ? 0 : place.sideSize};
        r.king = &place.king;
        r.man = &place.man[0];
    }
    return t;
}();

// findPlace for a position of at most one man beside the kings: the same
// place by a shorter road, there being no second man to order.
[[gnu::always_inline]] constexpr Located findFewPlace(const Position& p) {
    const int present = -static_cast<int>(p.menCount > 0);
    const auto code = static_cast<std::size_t>(manCode(p.men[0].piece, p.men[0].owner & 1) & present);
    const FewMenRecipe& r = fewMenRecipes[code];
    const int kings = (p.whiteKing ^ p.blackKing) & r.swapKings;
    const Square whiteKing = p.whiteKing ^ kings ^ r.turn;
    const Square blackKing = p.blackKing ^ kings ^ r.turn;
    const Square man = (p.men[0].square ^ r.turn) & (squareCount - 1);
    // The white king's symmetry, or with a pawn the mirror that takes it to
    // the files a to d (the third bit of a file is set for e to h).
    const int row = (whiteKing & ~r.pawn) | ((noMirrorRow + ((man >> 2) & 1)) & r.pawn);
    const auto& image = lookupImages[static_cast<std::size_t>(row)];
    const auto at = [&image](Square s) { return image[static_cast<std::size_t>(s)]; };
    return {r.ending, r.side[static_cast<std::size_t>(p.sideToMove & 1)] + (*r.king)[at(whiteKing)] +
                          (*r.man)[at(man)] + at(blackKing)};
}

// Where the values of p are read: its ending and a place that holds them
// (not always locate's index). The positions of three men or fewer take a
// shorter road: a search's probes of one subtree mostly share their count
// of men, so the branch costs them little.
[[gnu::always_inline]] constexpr Located findPlace(const Position& p) {
    if (p.menCount < maxExtraMen)
        return findFewPlace(p);
    const Stored s = storedOf(p);
    return {s.ending, lookupPlace(s.ending, s.placed)};
}

// The same for a position given by its men's codes, of any count: the road
// of those who have the codes already, not the men.
[[gnu::always_inline]] constexpr Located findPlace(Side side, Square whiteKing, Square blackKing, const CodedMen& m) {
    const Stored s = storedOf(side, whiteKing, blackKing, m);
    return {s.ending, lookupPlace(s.ending, s.placed)};
}

// The position of a placement of ending e, in stored colours.
constexpr Position positionOf(const EndingInfo& e, const Placement& placed) {
    Position p;
    p.sideToMove = placed.side;
    p.whiteKing = placed.whiteKing;
    p.blackKing = placed.blackKing;
    p.menCount = e.material.count;
    for (int i = 0; i < p.menCount; ++i)
        p.men[i] = Man{e.material.piece[i], e.material.owner[i], placed.man[i]};
    return p;
}

}  // namespace kpk::dtm
