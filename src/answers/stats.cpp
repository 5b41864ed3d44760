/*
 * Counts every legal position of one named ending and turns the totals into text or JSON. A name
 * is parsed into a list of men, the tables for those men are prepared, and threads then take one
 * pair of side to move and white king square at a time, probing each legal placement of the other
 * men. Each pair fills its own partial result, so the counting needs no lock. Once every thread
 * has been joined, the parts are merged in a fixed order, which keeps the example positions the
 * same whatever the thread count.
 */
#include "answers/stats.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "dtm/dtm.h"
#include "position/fen.h"

namespace kpk::probe {

namespace {

// The index of a letter plus one is its Piece value, so 'P' gives 1 and 'R' gives 4; parsing and
// naming both rely on this order. The king is left out because it is handled apart.
constexpr std::string_view pieceLetters = "PNBRQ";

std::string fenOf(const Position& p) {
    FenPosition f;
    f.position = p;
    char text[maxFenWriteLength];
    return std::string(text, writeFen(f, text));
}

// Adds the positions of one white king square into s.
void countKingSquare(const EndingName& ending, Side side, Square wk, SideStats& s) {
    // Swapping two equal men of one owner gives the same position, so b then starts above a:
    // squares 0 and 1 are counted as a=0, b=1 and not again as a=1, b=0.
    const bool like = ending.count == 2 && ending.men[0].piece == ending.men[1].piece &&
                      ending.men[0].owner == ending.men[1].owner;
    // A man the ending lacks gets a single dummy round at square 0, so the same nested loops serve
    // endings with no, one or two extra men.
    const int firstEnd = ending.count > 0 ? squareCount : 1;
    const int secondEnd = ending.count > 1 ? squareCount : 1;
    Position p;
    p.sideToMove = side;
    p.whiteKing = wk;
    p.menCount = ending.count;
    for (int i = 0; i < ending.count; ++i)
        p.men[i] = ending.men[i];
    for (Square bk = 0; bk < squareCount; ++bk) {
        p.blackKing = bk;
        for (Square a = 0; a < firstEnd; ++a) {
            p.men[0].square = a;
            for (Square b = like ? a + 1 : 0; b < secondEnd; ++b) {
                p.men[1].square = b;
                if (checkPosition(p) != PositionProblem::ok)
                    continue;
                const Value v = probeStored(p);
                ++s.positions;
                if (v.result == 0) {
                    ++s.draws;
                    continue;
                }
                ++(v.result > 0 ? s.wins : s.losses);
                // The plies are used as an index, so a depth of 5 needs a size of at least 6; the
                // new slots in between start at zero.
                if (s.dtm.size() <= static_cast<std::size_t>(v.dtm))
                    s.dtm.resize(static_cast<std::size_t>(v.dtm) + 1);
                if (s.dtz.size() <= static_cast<std::size_t>(v.dtz))
                    s.dtz.resize(static_cast<std::size_t>(v.dtz) + 1);
                ++s.dtm[static_cast<std::size_t>(v.dtm)];
                ++s.dtz[static_cast<std::size_t>(v.dtz)];
                // Only wins compete for the longest, and the strict comparison keeps the first
                // example in scan order when later ones tie.
                if (v.result > 0 && v.dtm > s.longestMate) {
                    s.longestMate = v.dtm;
                    s.longestMateFen = fenOf(p);
                }
                if (v.result > 0 && v.dtz > s.longestZeroing) {
                    s.longestZeroing = v.dtz;
                    s.longestZeroingFen = fenOf(p);
                }
            }
        }
    }
}

// Adds b into a; a's examples stay where a came first.
void merge(SideStats& a, const SideStats& b) {
    a.positions += b.positions;
    a.wins += b.wins;
    a.draws += b.draws;
    a.losses += b.losses;
    // Taking the larger size means a never shrinks and every index of b exists in a before the
    // adding starts.
    a.dtm.resize(std::max(a.dtm.size(), b.dtm.size()));
    a.dtz.resize(std::max(a.dtz.size(), b.dtz.size()));
    for (std::size_t i = 0; i < b.dtm.size(); ++i)
        a.dtm[i] += b.dtm[i];
    for (std::size_t i = 0; i < b.dtz.size(); ++i)
        a.dtz[i] += b.dtz[i];
    if (b.longestMate > a.longestMate) {
        a.longestMate = b.longestMate;
        a.longestMateFen = b.longestMateFen;
    }
    if (b.longestZeroing > a.longestZeroing) {
        a.longestZeroing = b.longestZeroing;
        a.longestZeroingFen = b.longestZeroingFen;
    }
}

// Depths with no positions are skipped: counts 0, 3, 0, 2 become "[1,3],[3,2]" in JSON and "1 3, 3
// 2" in text. The separator goes before each item but the first, so none trails.
void putHistogram(std::string& out, const std::vector<long>& counts, bool json) {
    bool first = true;
    for (std::size_t plies = 0; plies < counts.size(); ++plies) {
        if (counts[plies] == 0)
            continue;
        char item[48];
        std::snprintf(item, sizeof item, json ? "%s[%zu,%ld]" : "%s%zu %ld", first ? "" : json ? "," : ", ",
                      plies, counts[plies]);
        out += item;
        first = false;
    }
}

}  // namespace

// Each side must open with its king, since a piece letter or the 'v' is accepted only once king is
// set, and 'v' clears it for Black. "KRvKP" yields a white rook, then a black pawn; "KvK" is valid
// with no men. A second 'K' on a side, a second 'v', lower-case pieces and empty text all fail,
// and out is written only on success.
bool readEndingName(std::string_view text, EndingName& out) {
    EndingName e;
    Side side = white;
    bool king = false;
    for (const char c : text) {
        if (c == 'v' && side == white && king) {
            side = black;
            king = false;
        } else if (c == 'K' && !king) {
            king = true;
        } else if (const std::size_t at = pieceLetters.find(c); at != std::string_view::npos && king) {
            if (e.count == maxExtraMen)
                return false;
            e.men[e.count++] = Man{static_cast<Piece>(at + 1), side, 0};
        } else {
            return false;
        }
    }
    if (side != black || !king)
        return false;
    out = e;
    return true;
}

EndingStats endingStats(const EndingName& ending, unsigned threads) {
    EndingStats stats;
    for (const Side side : {white, black}) {
        stats.name += 'K';
        for (int i = 0; i < ending.count; ++i)
            if (ending.men[i].owner == side)
                stats.name += pieceLetters[static_cast<std::size_t>(ending.men[i].piece) - 1];
        if (side == white)
            stats.name += 'v';
    }
    // The tables first, on every core; then each king square on its own.
    Position sample;
    sample.menCount = ending.count;
    for (int i = 0; i < ending.count; ++i)
        sample.men[i] = ending.men[i];
    // This runs before any helper thread exists, so an exception from it leaves nothing to join.
    prepareTables(sample, threads);
    // One slot for each side and king square; no two threads write the same slot.
    std::vector<SideStats> parts(2 * squareCount);
    std::atomic<int> next{0};
    const auto count = [&] {
        // fetch_add hands out each k once. With 64 squares, k = 70 means black to move and white
        // king square 6.
        for (int k; (k = next.fetch_add(1)) < 2 * squareCount;)
            countKingSquare(ending, k / squareCount, k % squareCount, parts[static_cast<std::size_t>(k)]);
    };
    // The calling thread counts too; a thread that cannot be started
    // leaves its share to the others.
    std::vector<std::thread> pool;
    // One less than the total because the calling thread is a worker as well; with threads = 1 no
    // helper starts.
    const unsigned helpers = (threads != 0 ? threads : availableThreads()) - 1;
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(count);
        } catch (const std::system_error&) {
            break;
        }
    }
    count();
    // The helpers hold references to next, parts and ending, and their counts are complete only
    // after the join, so it must come before the merge.
    for (std::thread& t : pool)
        t.join();
    // Ascending k, not the order in which threads finished, decides ties between equally long
    // wins: the lowest white king square keeps its example.
    for (int k = 0; k < 2 * squareCount; ++k)
        merge(stats.side[k / squareCount], parts[static_cast<std::size_t>(k)]);
    return stats;
}

std::string formatStats(const EndingStats& s, bool json) {
    std::string out;
    char line[256];
    if (json)
        out += "{\"ending\":\"" + s.name + "\",\"sides\":[";
    else
        out += s.name + "\n";
    for (const Side side : {white, black}) {
        const SideStats& t = s.side[side];
        const char* name = side == white ? "white" : "black";
        if (json) {
            std::snprintf(line, sizeof line,
                          "%s{\"to_move\":\"%s\",\"positions\":%ld,\"wins\":%ld,\"draws\":%ld,\"losses\":%ld,",
                          side == white ? "" : ",", name, t.positions, t.wins, t.draws, t.losses);
            out += line;
            out += "\"dtm\":[";
            putHistogram(out, t.dtm, true);
            out += "],\"dtz\":[";
            putHistogram(out, t.dtz, true);
            out += "],\"longest_mate\":";
            // Without a win the field is still present, as null.
            out += t.longestMate < 0
                       ? "null"
                       : "{\"plies\":" + std::to_string(t.longestMate) + ",\"fen\":\"" + t.longestMateFen + "\"}";
            out += ",\"longest_zeroing\":";
            out += t.longestZeroing < 0 ? "null"
                                        : "{\"plies\":" + std::to_string(t.longestZeroing) + ",\"fen\":\"" +
                                              t.longestZeroingFen + "\"}";
            out += "}";
            continue;
        }
        std::snprintf(line, sizeof line, "%s to move: %ld positions, %ld wins, %ld draws, %ld losses\n",
                      side == white ? "White" : "Black", t.positions, t.wins, t.draws, t.losses);
        out += line;
        // The same wins set both maxima, so this one test covers the zeroing line too.
        if (t.longestMate >= 0) {
            // Plies are rounded up to the winner's own moves: 5 plies is mate in 3.
            out += "  longest win: mate in " + std::to_string((t.longestMate + 1) / 2) + " (" +
                   std::to_string(t.longestMate) + " plies), " + t.longestMateFen + "\n";
            out += "  longest DTZ of a win: " + std::to_string(t.longestZeroing) + " plies, " +
                   t.longestZeroingFen + "\n";
        } else {
            out += "  no win\n";
        }
        out += "  depth to mate (plies positions): ";
        putHistogram(out, t.dtm, false);
        out += "\n  DTZ (plies positions): ";
        putHistogram(out, t.dtz, false);
        out += "\n";
    }
    // JSON closes the sides array and the object; text ends with an empty line.
    out += json ? "]}\n" : "\n";
    return out;
}

}  // namespace kpk::probe
