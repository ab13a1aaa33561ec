#include "tools/modelgen/SurfaceSplitter.h"

#include <metis.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "tools/modelgen/ParallelFor.h"

namespace modelgen {

namespace {

double Since(std::chrono::steady_clock::time_point& start) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    start = now;
    return seconds;
}

std::uint64_t PairKey(int a, int b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::min(a, b))) << 32) |
           static_cast<std::uint32_t>(std::max(a, b));
}

// For each triangle side k (corner k to corner k + 1), the triangle across
// it, or -1 on the surface's boundary.
std::vector<int> Neighbours(const std::vector<std::array<int, 3>>& tris, std::size_t nodes) {
    std::vector<int> start(nodes + 1, 0);
    for (const auto& t : tris) {
        for (int n : t) ++start[static_cast<std::size_t>(n) + 1];
    }
    for (std::size_t n = 0; n < nodes; ++n) start[n + 1] += start[n];
    // Around each node, in triangle order: each corner there (as the side
    // that starts at it, 3 t + k) with the triangle's two other corners, so
    // that a node's search stays in one short run of memory; the nodes are
    // taken one after the other, not in the triangles' order.
    struct Corner {
        int side, next, after;
    };
    std::vector<Corner> around(static_cast<std::size_t>(start.back()));
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < tris.size(); ++t) {
        for (int c = 0; c < 3; ++c) {
            around[fill[tris[t][c]]++] = {static_cast<int>(3 * t) + c, tris[t][(c + 1) % 3],
                                          tris[t][(c + 2) % 3]};
        }
    }
    std::vector<int> across(3 * tris.size(), -1);
    // Ranges of nodes on several threads: each side starts at one node, so
    // each writes its own entries.
    constexpr std::size_t kRange = 16384;
    ParallelFor((nodes + kRange - 1) / kRange, WorkerThreads(), [&](std::size_t range, int) {
        for (std::size_t a = range * kRange; a < std::min(nodes, (range + 1) * kRange); ++a) {
            for (int i = start[a]; i < start[a + 1]; ++i) {
                // Side a -> b of triangle t: across it, the first other
                // triangle at a that has b as a corner.
                const int t = around[i].side / 3, b = around[i].next;
                for (int j = start[a]; j < start[a + 1]; ++j) {
                    const Corner& o = around[j];
                    if (o.side / 3 == t) continue;
                    if (static_cast<int>(a) == b || o.next == b || o.after == b) {
                        across[around[i].side] = o.side / 3;
                        break;
                    }
                }
            }
        }
    });
    return across;
}

std::size_t MeshEdges(const std::vector<int>& across) {
    std::size_t boundary = 0;
    for (int u : across) boundary += u < 0;
    return (across.size() + boundary) / 2;
}

// METIS's k-way partition of a graph in compressed rows (weights may be
// empty); empty when METIS fails.
std::vector<idx_t> PartitionGraph(std::vector<idx_t>& xadj, std::vector<idx_t>& adjncy,
                                  std::vector<idx_t>& vertexWeights,
                                  std::vector<idx_t>& edgeWeights, idx_t parts) {
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_SEED] = 1;  // the same pieces on every run
    options[METIS_OPTION_CONTIG] = 1;
    options[METIS_OPTION_NUMBERING] = 0;
    idx_t vertices = static_cast<idx_t>(xadj.size() - 1), constraints = 1, cut = 0;
    std::vector<idx_t> part(xadj.size() - 1, 0);
    idx_t* vwgt = vertexWeights.empty() ? nullptr : vertexWeights.data();
    idx_t* adjwgt = edgeWeights.empty() ? nullptr : edgeWeights.data();
    int status =
        METIS_PartGraphKway(&vertices, &constraints, xadj.data(), adjncy.data(), vwgt, nullptr,
                            adjwgt, &parts, nullptr, nullptr, options, &cut, part.data());
    if (status != METIS_OK) {
        // Contiguous parts need a connected graph; the pieces are made
        // connected afterwards anyway.
        options[METIS_OPTION_CONTIG] = 0;
        status =
            METIS_PartGraphKway(&vertices, &constraints, xadj.data(), adjncy.data(), vwgt, nullptr,
                                adjwgt, &parts, nullptr, nullptr, options, &cut, part.data());
    }
    if (status != METIS_OK) part.clear();
    return part;
}

// METIS partitions clusters of triangles rather than the triangles
// themselves: on the 2 10^6 triangles of a million-node surface that halves
// its time (and the first of its own coarsening steps does the like).
constexpr int kClusterSize = 64;

// Clusters of about kClusterSize triangles, each grown breadth first across
// sides, so each is connected; returns their count.
int Clusters(const std::vector<int>& across, std::size_t triangles, std::vector<int>& cluster) {
    cluster.assign(triangles, -1);
    std::vector<int> queue;
    int count = 0;
    for (std::size_t seed = 0; seed < triangles; ++seed) {
        if (cluster[seed] >= 0) continue;
        queue.assign(1, static_cast<int>(seed));
        cluster[seed] = count;
        int taken = 1;
        for (std::size_t head = 0; head < queue.size() && taken < kClusterSize; ++head) {
            const int t = queue[head];
            for (int k = 0; k < 3 && taken < kClusterSize; ++k) {
                const int u = across[3 * t + k];
                if (u >= 0 && cluster[u] < 0) {
                    cluster[u] = count;
                    queue.push_back(u);
                    ++taken;
                }
            }
        }
        ++count;
    }
    return count;
}

// METIS's k-way partition of the triangles (adjacent across a side) by
// their clusters; empty when METIS fails.
std::vector<idx_t> Partition(const std::vector<int>& across, std::size_t triangles, idx_t parts) {
    std::vector<idx_t> xadj(1, 0), adjncy, vertexWeights, edgeWeights;
    std::vector<int> cluster;
    const int clusters = Clusters(across, triangles, cluster);
    // The sides between clusters, both ways, counted.
    std::vector<std::uint64_t> links;
    for (std::size_t t = 0; t < triangles; ++t) {
        for (int k = 0; k < 3; ++k) {
            const int u = across[3 * t + k];
            if (u < 0 || cluster[u] == cluster[t]) continue;
            links.push_back((static_cast<std::uint64_t>(cluster[t]) << 32) |
                            static_cast<std::uint32_t>(cluster[u]));
        }
    }
    std::sort(links.begin(), links.end());
    xadj.assign(static_cast<std::size_t>(clusters) + 1, 0);
    for (std::size_t k = 0; k < links.size();) {
        std::size_t end = k;
        while (end < links.size() && links[end] == links[k]) ++end;
        const auto from = static_cast<std::size_t>(links[k] >> 32);
        adjncy.push_back(static_cast<idx_t>(links[k] & 0xFFFFFFFFu));
        edgeWeights.push_back(static_cast<idx_t>(end - k));
        xadj[from + 1] = static_cast<idx_t>(adjncy.size());
        k = end;
    }
    for (std::size_t c = 1; c < xadj.size(); ++c) xadj[c] = std::max(xadj[c], xadj[c - 1]);
    vertexWeights.assign(static_cast<std::size_t>(clusters), 0);
    for (int c : cluster) ++vertexWeights[c];
    const std::vector<idx_t> clusterPart =
        PartitionGraph(xadj, adjncy, vertexWeights, edgeWeights, parts);
    if (clusterPart.empty()) return {};
    std::vector<idx_t> part(triangles);
    for (std::size_t t = 0; t < triangles; ++t) part[t] = clusterPart[cluster[t]];
    return part;
}

// Connected pieces of each part (across sides within the part), numbered
// from 0; returns their count.
int ConnectedPieces(const std::vector<int>& across, const std::vector<idx_t>& part,
                    std::vector<int>& piece) {
    piece.assign(part.size(), -1);
    int count = 0;
    std::vector<int> stack;
    for (std::size_t seed = 0; seed < part.size(); ++seed) {
        if (piece[seed] >= 0) continue;
        piece[seed] = count;
        stack.push_back(static_cast<int>(seed));
        while (!stack.empty()) {
            const int t = stack.back();
            stack.pop_back();
            for (int k = 0; k < 3; ++k) {
                const int u = across[3 * t + k];
                if (u >= 0 && piece[u] < 0 && part[u] == part[t]) {
                    piece[u] = count;
                    stack.push_back(u);
                }
            }
        }
        ++count;
    }
    return count;
}

class Splitter {
  public:
    explicit Splitter(PlanarMesh& mesh) : mesh_(mesh) {
        isPoint_.assign(mesh.nodes.size(), 0);
        onCurve_.assign(mesh.nodes.size(), 0);
        onSegment_.assign(mesh.nodes.size(), 0);
        for (const PlanarMesh::Point& p : mesh.points) {
            if (p.node >= 0 && static_cast<std::size_t>(p.node) < mesh.nodes.size())
                isPoint_[p.node] = 1;
        }
        for (const PlanarMesh::Curve& c : mesh.curves) {
            for (std::size_t k = 0; k < c.nodes.size(); ++k) {
                const int n = c.nodes[k];
                if (n < 0 || static_cast<std::size_t>(n) >= mesh.nodes.size()) continue;
                onCurve_[n] = 1;
                if (k + 1 < c.nodes.size()) AddSegment(n, c.nodes[k + 1]);
            }
        }
    }

    SplitCounts Run() {
        std::vector<PlanarMesh::Surface> surfaces;
        for (PlanarMesh::Surface& s : mesh_.surfaces) {
            if (s.label == kNoLabel || !Valid(s)) {
                surfaces.push_back(std::move(s));
                continue;
            }
            std::vector<PlanarMesh::Surface> pieces = Split(s);
            if (pieces.empty()) {
                surfaces.push_back(std::move(s));
                continue;
            }
            ++counts_.surfacesSplit;
            counts_.pieces += pieces.size();
            for (PlanarMesh::Surface& p : pieces) surfaces.push_back(std::move(p));
        }
        mesh_.surfaces = std::move(surfaces);
        SplitCurves();
        return counts_;
    }

  private:
    bool Valid(const PlanarMesh::Surface& s) const {
        for (const auto& t : s.triangles) {
            for (int n : t) {
                if (n < 0 || static_cast<std::size_t>(n) >= mesh_.nodes.size()) return false;
            }
        }
        return true;
    }

    std::vector<PlanarMesh::Surface> Split(const PlanarMesh::Surface& s) {
        auto clock = std::chrono::steady_clock::now();
        std::vector<int> across = Neighbours(s.triangles, mesh_.nodes.size());
        // A curve inside the surface (a slit) parts the triangles on its two
        // sides: a piece joined only across it would be two regions.
        for (std::size_t t = 0; t < s.triangles.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                if (IsSegment(s.triangles[t][k], s.triangles[t][(k + 1) % 3]))
                    across[3 * t + k] = -1;
            }
        }
        const std::size_t edges = MeshEdges(across);
        counts_.adjacencySeconds += Since(clock);
        if (edges <= static_cast<std::size_t>(kMaxMeshEdgesPerBlock)) return {};
        std::vector<int> piece;
        int pieces = 0;
        auto parts = static_cast<idx_t>((edges + kPieceMeshEdges - 1) / kPieceMeshEdges);
        for (int attempt = 0;; ++attempt) {
            const std::vector<idx_t> part = Partition(across, s.triangles.size(), parts);
            if (part.empty()) return {};
            pieces = ConnectedPieces(across, part, piece);
            if (LargestPiece(across, piece, pieces) <=
                static_cast<std::size_t>(kMaxMeshEdgesPerBlock))
                break;
            if (attempt == 5) return {};
            parts = parts + parts / 4 + 1;
        }
        counts_.partitionSeconds += Since(clock);
        std::vector<PlanarMesh::Surface> out(static_cast<std::size_t>(pieces));
        for (PlanarMesh::Surface& p : out) {
            p.tag = s.tag;
            p.label = s.label;
        }
        for (std::size_t t = 0; t < s.triangles.size(); ++t)
            out[piece[t]].triangles.push_back(s.triangles[t]);
        AddCuts(s, across, piece);
        counts_.cutSeconds += Since(clock);
        return out;
    }

    static std::size_t LargestPiece(const std::vector<int>& across, const std::vector<int>& piece,
                                    int pieces) {
        std::vector<std::size_t> halves(static_cast<std::size_t>(pieces), 0);
        for (std::size_t t = 0; t < piece.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                const int u = across[3 * t + k];
                // A side inside the piece is counted from both triangles.
                halves[piece[t]] += (u >= 0 && piece[u] == piece[t]) ? 1 : 2;
            }
        }
        return *std::max_element(halves.begin(), halves.end()) / 2;
    }

    // The cut sides as unlabelled curves from junction to junction.
    void AddCuts(const PlanarMesh::Surface& s, const std::vector<int>& across,
                 const std::vector<int>& piece) {
        std::unordered_map<int, std::vector<int>> cutAt;  // node -> its cut neighbours
        for (std::size_t t = 0; t < s.triangles.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                const int u = across[3 * t + k];
                if (u < static_cast<int>(t) || piece[u] == piece[t]) continue;
                const int a = s.triangles[t][k], b = s.triangles[t][(k + 1) % 3];
                // Along a curve inside the surface the curve is the cut.
                if (IsSegment(a, b)) continue;
                cutAt[a].push_back(b);
                cutAt[b].push_back(a);
            }
        }
        auto junction = [&](int n) {
            return isPoint_[n] || onCurve_[n] || cutAt.at(n).size() != 2;
        };
        std::unordered_set<std::uint64_t> used;
        auto walk = [&](int from, int next) {
            PlanarMesh::Curve curve;
            curve.tag = 0;
            curve.nodes = {from};
            int previous = from, node = next;
            used.insert(PairKey(from, next));
            while (true) {
                curve.nodes.push_back(node);
                if (node == from || junction(node)) break;
                const std::vector<int>& around = cutAt.at(node);
                const int step = around[0] == previous ? around[1] : around[0];
                if (used.count(PairKey(node, step))) break;
                used.insert(PairKey(node, step));
                previous = node;
                node = step;
            }
            for (std::size_t k = 1; k + 1 < curve.nodes.size(); ++k)
                onCurveNew_.push_back(curve.nodes[k]);
            newCurves_.push_back(std::move(curve));
            ++counts_.cutCurves;
        };
        std::vector<int> nodes;
        nodes.reserve(cutAt.size());
        for (const auto& [n, around] : cutAt) nodes.push_back(n);
        std::sort(nodes.begin(), nodes.end());  // the same curves on every run
        for (int n : nodes) {
            if (!junction(n)) continue;
            MakePoint(n);
            for (int m : cutAt.at(n)) {
                if (!used.count(PairKey(n, m))) walk(n, m);
            }
        }
        // Closed cuts that meet nothing: a point of their own.
        for (int n : nodes) {
            for (int m : cutAt.at(n)) {
                if (used.count(PairKey(n, m))) continue;
                MakePoint(n);
                walk(n, m);
            }
        }
        for (const PlanarMesh::Curve& c : newCurves_) {
            for (std::size_t k = 0; k + 1 < c.nodes.size(); ++k)
                AddSegment(c.nodes[k], c.nodes[k + 1]);
        }
        for (int n : onCurveNew_) onCurve_[n] = 1;
        onCurveNew_.clear();
    }

    // The curve segments, looked up only between nodes that end one: most
    // triangle sides of a large surface touch no curve.
    void AddSegment(int a, int b) {
        curveSegments_.insert(PairKey(a, b));
        for (int n : {a, b}) {
            if (n >= 0 && static_cast<std::size_t>(n) < onSegment_.size()) onSegment_[n] = 1;
        }
    }
    bool IsSegment(int a, int b) const {
        return onSegment_[a] && onSegment_[b] && curveSegments_.count(PairKey(a, b)) > 0;
    }

    void MakePoint(int node) {
        if (isPoint_[node]) return;
        isPoint_[node] = 1;
        mesh_.points.push_back({0, node, kNoLabel});
        ++counts_.cutPoints;
    }

    // Curves that pass through a new point become two curves of their label.
    void SplitCurves() {
        std::vector<PlanarMesh::Curve> curves;
        curves.reserve(mesh_.curves.size() + newCurves_.size());
        for (PlanarMesh::Curve& c : mesh_.curves) {
            std::size_t begin = 0;
            for (std::size_t k = 1; k + 1 < c.nodes.size(); ++k) {
                const int n = c.nodes[k];
                if (n < 0 || static_cast<std::size_t>(n) >= isPoint_.size() || !isPoint_[n])
                    continue;
                PlanarMesh::Curve part;
                part.tag = c.tag;
                part.label = c.label;
                part.nodes.assign(c.nodes.begin() + static_cast<std::ptrdiff_t>(begin),
                                  c.nodes.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                curves.push_back(std::move(part));
                begin = k;
            }
            if (begin > 0)
                c.nodes.erase(c.nodes.begin(),
                              c.nodes.begin() + static_cast<std::ptrdiff_t>(begin));
            curves.push_back(std::move(c));
        }
        for (PlanarMesh::Curve& c : newCurves_) curves.push_back(std::move(c));
        mesh_.curves = std::move(curves);
    }

    PlanarMesh& mesh_;
    std::vector<char> isPoint_, onCurve_;
    std::vector<char> onSegment_;  // by node: ends a curve segment
    std::unordered_set<std::uint64_t> curveSegments_;
    std::vector<PlanarMesh::Curve> newCurves_;
    std::vector<int> onCurveNew_;
    SplitCounts counts_;
};

}  // namespace

SplitCounts SplitLargeSurfaces(PlanarMesh& mesh) { return Splitter(mesh).Run(); }

}  // namespace modelgen
