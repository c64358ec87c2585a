// Building shapes from descriptions, the cooked blob (writing, reading, restoring) and listing the
// triangles of shapes.

#include "WorldState.h"

#include "CookedBlob.h"
#include "Physics/ShapeCooking.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btConvexHullComputer.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace physics
{
    namespace
    {
        // Tags in btCollisionShape's user index, to find our own shapes again.
        constexpr int kHoleHeightfieldTag = 1;
        // TriangleValue casts to CookedMesh on the strength of this tag alone, so a shape of any
        // other class must not carry the same user index.
        constexpr int kCookedMeshTag = 2;
        // The second byte of a blob. ParseBlob accepts no other value, so a change of layout needs
        // a new number, after which stored blobs are refused until they are cooked again.
        constexpr u8 kBlobVersion = 1;
        // Half thickness of the box that stands in for a plane.
        constexpr btScalar kPlaneHalfThickness = 0.5f;
        // Surface margin of restored hulls.
        constexpr btScalar kHullMargin = 0.005f;
        // Cooked coordinates beyond this are refused: volumes and inertias of such shapes overflow.
        constexpr f32 kMaxCoordinate = 1.0e6f;

        // The limit itself is allowed. CookTriangleMesh and ParseBlob apply the same test, so a
        // mesh that cooks is not refused for its coordinates on reading.
        bool IsCoordinate(f32 v) { return IsFinite(v) && v <= kMaxCoordinate && v >= -kMaxCoordinate; }

        // Every component finite (a squared length could overflow where the vector does not).
        bool IsFiniteVector(const btVector3& v)
        {
            return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
        }

        // Height samples with their hole cells, kept alive before the terrain shape that reads them.
        struct HeightData
        {
            // Bullet keeps a pointer into this array and makes no copy, so it must not be resized
            // or freed while the terrain shape lives.
            core::Array<f32> samples;
            // One byte per cell (x, z) at z * (n - 1) + x: the cell touches a hole sample.
            core::Array<u8> holes;
            // Samples per side, which is one more than the cells per side: 129 samples make 128
            // cells.
            int size = 0;
        };

        // Drops the triangles of cells that touch a hole before they reach the callback.
        class HoleFilter final : public btTriangleCallback
        {
        public:
            HoleFilter(btTriangleCallback* inner, const HeightData& data) : m_inner(inner), m_data(data) {}
            void processTriangle(btVector3* triangle, int partId, int triangleIndex) override
            {
                // The terrain numbers its two triangles per cell as separate parts, so halving
                // gives the column: parts 6 and 7 both belong to column 3. The triangle index is
                // the row.
                int x = partId / 2;
                int z = triangleIndex;
                int cells = m_data.size - 1;
                // The range test protects the array index. A triangle outside the grid is passed
                // on and not dropped.
                if (x >= 0 && z >= 0 && x < cells && z < cells && m_data.holes[static_cast<usize>(z * cells + x)] != 0)
                    return;
                m_inner->processTriangle(triangle, partId, triangleIndex);
            }

        private:
            btTriangleCallback* m_inner;
            const HeightData& m_data;
        };

        // A terrain whose cells touching a FLT_MAX sample have no triangles.
        class HoleHeightfield final : private HeightData, public btHeightfieldTerrainShape
        {
        public:
            // HeightData is the first base, so it is built before the terrain shape that takes its
            // sample pointer and destroyed after it. The initialisers read the HeightData members
            // and not the argument, whose arrays have already been moved out.
            HoleHeightfield(HeightData&& data, btScalar minHeight, btScalar maxHeight)
                : HeightData(std::move(data)),
                  btHeightfieldTerrainShape(HeightData::size, HeightData::size, HeightData::samples.Data(), minHeight,
                                            maxHeight, 1, false)
            {
                setUserIndex(kHoleHeightfieldTag);
            }
            void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                                     const btVector3& aabbMax) const override
            {
                // The filter wraps the caller's callback for the length of this call, so it can
                // live on the stack and hold plain references.
                HoleFilter filter(callback, *this);
                btHeightfieldTerrainShape::processAllTriangles(&filter, aabbMin, aabbMax);
            }
            // Takes the column as it is, not the doubled part number that HoleFilter halves. Cells
            // outside the grid count as solid.
            bool IsHoleCell(int x, int z) const
            {
                int cells = HeightData::size - 1;
                return x >= 0 && z >= 0 && x < cells && z < cells && holes[static_cast<usize>(z * cells + x)] != 0;
            }
        };

        // The arrays of a restored mesh, kept alive before the mesh shape that reads them.
        struct MeshData
        {
            core::Array<f32> vertices;
            core::Array<i32> indices;
            core::Array<u32> values;
            btTriangleIndexVertexArray arrays;

            // Hands Bullet raw pointers into the three arrays, so they are moved into place first
            // and must stay unchanged afterwards. The triangle count comes from the values, which
            // therefore need exactly one entry per triangle.
            MeshData(core::Array<f32>&& v, core::Array<i32>&& i, core::Array<u32>&& t)
                : vertices(std::move(v)), indices(std::move(i)), values(std::move(t))
            {
                btIndexedMesh mesh;
                mesh.m_numTriangles = static_cast<int>(values.Size());
                mesh.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices.Data());
                mesh.m_triangleIndexStride = 3 * sizeof(i32);
                mesh.m_numVertices = static_cast<int>(vertices.Size() / 3);
                mesh.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices.Data());
                mesh.m_vertexStride = 3 * sizeof(f32);
                mesh.m_indexType = PHY_INTEGER;
                mesh.m_vertexType = PHY_FLOAT;
                arrays.addIndexedMesh(mesh, PHY_INTEGER);
            }
        };

        // A cooked triangle mesh with its per-triangle values.
        class CookedMesh final : private MeshData, public btBvhTriangleMeshShape
        {
        public:
            // The bounding volume tree is built inside the Bullet constructor and reads the vertex
            // and index arrays there. That is why MeshData has to be the first base.
            CookedMesh(core::Array<f32>&& v, core::Array<i32>&& i, core::Array<u32>&& t)
                : MeshData(std::move(v), std::move(i), std::move(t)), btBvhTriangleMeshShape(&arrays, true, true)
            {
                setUserIndex(kCookedMeshTag);
            }
            // An index outside the mesh, including a negative one, gives 0, the same value a mesh
            // cooked without values has for its triangles.
            u32 ValueOf(int triangle) const
            {
                return triangle >= 0 && static_cast<usize>(triangle) < values.Size() ? values[static_cast<usize>(triangle)]
                                                                                       : 0u;
            }
        };

        // Little-endian reader over a blob that fails instead of reading past the end.
        struct BlobReader
        {
            core::Span<const u8> bytes;
            usize position = 0;
            bool failed = false;

            usize Remaining() const { return bytes.Size() - position; }
            // Failure sticks: after one short read all later reads fail too, so a parser may read
            // several fields and test once. Comparing with the remaining bytes avoids a sum of
            // position and n that could wrap.
            bool Read(void* out, usize n)
            {
                if (failed || n > Remaining())
                {
                    failed = true;
                    return false;
                }
                std::memcpy(out, bytes.Data() + position, n);
                position += n;
                return true;
            }
            u8 U8()
            {
                u8 v = 0;
                Read(&v, 1);
                return v;
            }
            u32 U32()
            {
                // The buffer starts at zero, so a failed read yields 0. Assembling the bytes by
                // shifts gives the same number on any machine: 10 27 00 00 in hex is 0x2710, which
                // is 10000.
                u8 b[4] = {};
                Read(b, 4);
                return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
                       (static_cast<u32>(b[3]) << 24);
            }
            f32 F32()
            {
                u32 bits = U32();
                f32 v;
                std::memcpy(&v, &bits, 4);
                return v;
            }
        };

        // Writes the lowest byte first to match BlobReader: 1000, which is 0x3E8, is stored as E8
        // 03 00 00.
        void PutU32(core::Array<u8>& blob, u32 v)
        {
            for (int i = 0; i < 4; ++i)
                blob.PushBack(static_cast<u8>(v >> (8 * i)));
        }
        void PutF32(core::Array<u8>& blob, f32 v)
        {
            u32 bits;
            std::memcpy(&bits, &v, 4);
            PutU32(blob, bits);
        }

        // The parsed content of a cooked blob.
        struct CookedContent
        {
            CookedShapeKind kind = CookedShapeKind::ConvexHull;
            core::Array<f32> points;
            core::Array<i32> indices;
            core::Array<u32> values;
        };

        // Parses a blob; false for anything that is not a whole, consistent blob of a known kind.
        bool ParseBlob(core::Span<const u8> blob, CookedContent& out)
        {
            if (blob.Size() < 2 || blob[0] >= 34)
                return false;
            BlobReader reader{blob};
            u8 kind = reader.U8();
            u8 version = reader.U8();
            if (version != kBlobVersion)
                return false;
            if (kind == static_cast<u8>(CookedShapeKind::ConvexHull))
            {
                out.kind = CookedShapeKind::ConvexHull;
                u32 count = reader.U32();
                // The size must match exactly, so trailing bytes are refused as well as missing
                // ones. A hull of 8 points takes 2 + 4 + 96 = 102 bytes. The 64-bit product cannot
                // wrap, and the test comes before Reserve, so a false count cannot cause a large
                // allocation.
                if (reader.failed || count < 4 || static_cast<u64>(count) * 12u != reader.Remaining())
                    return false;
                out.points.Reserve(static_cast<usize>(count) * 3u);
                for (u32 i = 0; i < count * 3u; ++i)
                {
                    f32 v = reader.F32();
                    if (!IsCoordinate(v))
                        return false;
                    out.points.PushBack(v);
                }
                return !reader.failed;
            }
            if (kind == static_cast<u8>(CookedShapeKind::TriangleMesh))
            {
                out.kind = CookedShapeKind::TriangleMesh;
                u32 vertexCount = reader.U32();
                u32 triangleCount = reader.U32();
                // Vertices take 12 bytes and triangles 16, three indices and one value. With 4
                // vertices and 2 triangles, 48 + 32 bytes must follow the 10 bytes of header and
                // counts.
                if (reader.failed || vertexCount == 0 || triangleCount == 0 ||
                    static_cast<u64>(vertexCount) * 12u + static_cast<u64>(triangleCount) * 16u != reader.Remaining())
                    return false;
                out.points.Reserve(static_cast<usize>(vertexCount) * 3u);
                for (u32 i = 0; i < vertexCount * 3u; ++i)
                {
                    f32 v = reader.F32();
                    if (!IsCoordinate(v))
                        return false;
                    out.points.PushBack(v);
                }
                out.indices.Reserve(static_cast<usize>(triangleCount) * 3u);
                out.values.Reserve(triangleCount);
                for (u32 t = 0; t < triangleCount; ++t)
                {
                    for (int k = 0; k < 3; ++k)
                    {
                        u32 index = reader.U32();
                        // Bullet follows the indices without checking them, so one that points
                        // past the vertices has to be stopped here.
                        if (index >= vertexCount)
                            return false;
                        out.indices.PushBack(static_cast<i32>(index));
                    }
                    out.values.PushBack(reader.U32());
                }
                return !reader.failed;
            }
            return false;
        }

        // Volume and centroid of the convex hull of the points; volume 0 for a flat or tiny cloud.
        void HullVolume(const f32* points, int count, btScalar& volume, btVector3& centroid,
                        core::Array<core::Float3>* triangles)
        {
            volume = 0;
            centroid.setZero();
            btConvexHullComputer hull;
            // The two zeros turn off shrinking, so the hull passes through the outermost points.
            hull.compute(points, 3 * static_cast<int>(sizeof(f32)), count, 0, 0);
            // One hull vertex serves as the tip of all the tetrahedra. Staying close to the points
            // keeps the products small when the cloud lies far from the origin.
            btVector3 reference = hull.vertices.size() > 0 ? hull.vertices[0] : btVector3(0, 0, 0);
            btVector3 weighted(0, 0, 0);
            for (int f = 0; f < hull.faces.size(); ++f)
            {
                const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
                btVector3 a = hull.vertices[first->getSourceVertex()];
                const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
                int guard = 0;
                // Walks the face as a fan around its first vertex. A face v0 to v3 gives (v0, v1,
                // v2) and (v0, v2, v3), and the edge leading back to v0 ends the loop. The guard
                // bounds the walk should the edges fail to close.
                while (edge->getTargetVertex() != first->getSourceVertex() && guard++ < 100000)
                {
                    btVector3 b = hull.vertices[edge->getSourceVertex()];
                    btVector3 c = hull.vertices[edge->getTargetVertex()];
                    // The signed volume of the tetrahedron from the reference to this triangle.
                    // For corners at 0 and at 1 on each axis the sum is 1/6, with the centroid at
                    // 0.25 on each axis. Faces that contain the reference add nothing.
                    btScalar v = (a - reference).dot((b - reference).cross(c - reference)) / btScalar(6);
                    volume += v;
                    weighted += v * (a + b + c + reference) / btScalar(4);
                    if (triangles != nullptr)
                    {
                        triangles->PushBack(FromBt(a));
                        triangles->PushBack(FromBt(b));
                        triangles->PushBack(FromBt(c));
                    }
                    edge = edge->getNextEdgeOfFace();
                }
            }
            // The centroid divides by the volume, so a flat or tiny cloud keeps a zero centroid
            // and reports volume 0. Triangles already appended stay in the list even then.
            if (volume > btScalar(1e-9))
                centroid = weighted / volume;
            else
                volume = 0;
        }

        // Builds the Bullet shape and fills in offset, mass and inertia, while the caller stores
        // the returned pointer. For a mesh the arrays are moved out of the content, which is spent
        // afterwards.
        btCollisionShape* RestoreContent(CookedContent& content, const btVector3& scale, btScalar density,
                                         BuiltShape& built)
        {
            if (content.kind == CookedShapeKind::ConvexHull)
            {
                int count = static_cast<int>(content.points.Size() / 3);
                btScalar volume;
                btVector3 centroid;
                HullVolume(content.points.Data(), count, volume, centroid, nullptr);
                btConvexHullShape* hull = new btConvexHullShape();
                for (int i = 0; i < count; ++i)
                {
                    btVector3 p(content.points[3 * i], content.points[3 * i + 1], content.points[3 * i + 2]);
                    // Bullet takes a shape's origin as its centre of mass, so the points are
                    // stored relative to the centroid and the offset set below carries the
                    // difference. Passing false delays the bounds to the single recalculation
                    // after the loop.
                    hull->addPoint((p - centroid) * scale, false);
                }
                hull->recalcLocalAabb();
                hull->setMargin(kHullMargin);
                btScalar scaledVolume = volume * std::fabs(scale.x() * scale.y() * scale.z());
                built.offset.setOrigin(centroid * scale);
                built.mass = scaledVolume * density;
                // A flat hull has volume 0 and so no mass. Its inertia is left at the default, but
                // the shape itself is still returned.
                if (built.mass > 0)
                    hull->calculateLocalInertia(built.mass, built.inertia);
                return hull;
            }
            CookedMesh* mesh = new CookedMesh(std::move(content.points), std::move(content.indices),
                                              std::move(content.values));
            if (scale != btVector3(1, 1, 1))
                mesh->setLocalScaling(scale);
            // Bullet's triangle mesh shape has no volume to take a mass from and cannot be
            // simulated as a moving body.
            built.mustBeStatic = true;
            return mesh;
        }

        btQuaternion ArcFromUp(const btVector3& normal)
        {
            btVector3 up(0, 1, 0);
            btScalar d = up.dot(normal);
            // With a normal pointing straight down the shortest arc has no unique axis. A half
            // turn about x is chosen, which takes (0, 1, 0) to (0, -1, 0).
            if (d < btScalar(-0.999999))
                return btQuaternion(btVector3(1, 0, 0), SIMD_PI);
            return shortestArcQuat(up, normal);
        }

        bool IsValidScale(core::Float3 s) { return IsPositiveSize(s.x) && IsPositiveSize(s.y) && IsPositiveSize(s.z); }

        // Triangles of a concave shape, moved to world space and kept when their bounds touch the box.
        class TriangleCollector final : public btTriangleCallback
        {
        public:
            TriangleCollector(const btTransform& pose, const btVector3& lo, const btVector3& hi,
                              core::Array<core::Float3>& out)
                : m_pose(pose), m_lo(lo), m_hi(hi), m_out(out)
            {
            }
            void processTriangle(btVector3* triangle, int, int) override
            {
                btVector3 w[3] = {m_pose(triangle[0]), m_pose(triangle[1]), m_pose(triangle[2])};
                btVector3 lo = w[0];
                btVector3 hi = w[0];
                for (int i = 1; i < 3; ++i)
                {
                    lo.setMin(w[i]);
                    hi.setMax(w[i]);
                }
                // Compares bounds and not the triangle itself, so a slanted triangle that passes
                // close to the box can be kept. Bounds that just touch the box count as
                // overlapping.
                if (hi.x() < m_lo.x() || lo.x() > m_hi.x() || hi.y() < m_lo.y() || lo.y() > m_hi.y() ||
                    hi.z() < m_lo.z() || lo.z() > m_hi.z())
                    return;
                for (const btVector3& v : w)
                    m_out.PushBack(FromBt(v));
            }

        private:
            btTransform m_pose;
            btVector3 m_lo;
            btVector3 m_hi;
            core::Array<core::Float3>& m_out;
        };
    } // namespace

    // A compound does not own its children in Bullet, so they are deleted here first, nested ones
    // included. Null is accepted, which lets failure paths call this without a test.
    void DestroyShape(btCollisionShape* shape)
    {
        if (shape == nullptr)
            return;
        if (shape->isCompound())
        {
            btCompoundShape* compound = static_cast<btCompoundShape*>(shape);
            for (int i = compound->getNumChildShapes() - 1; i >= 0; --i)
                DestroyShape(compound->getChildShape(i));
        }
        delete shape;
    }

    // Builds one shape without its position and rotation, which BuildBodyShape applies. Bad input
    // returns a result whose shape the callers test for null. On success the caller owns the shape
    // and must free it with DestroyShape.
    BuiltShape BuildShape(const ShapeDesc& desc, f32 density)
    {
        BuiltShape built;
        if (!IsValidScale(desc.scale))
            return built;
        // A density that is zero, negative or not finite falls back to 1000.
        btScalar rho = density > 0.0f && IsFinite(density) ? density : 1000.0f;
        btVector3 scale = ToBt(desc.scale);
        btScalar scaleVolume = scale.x() * scale.y() * scale.z();
        switch (desc.kind)
        {
        case ShapeKind::Box:
        {
            core::Float3 h = desc.halfExtents;
            if (!IsPositiveSize(h.x) || !IsPositiveSize(h.y) || !IsPositiveSize(h.z))
                return built;
            btVector3 half = ToBt(h) * scale;
            btScalar m = btMin(half.x(), btMin(half.y(), half.z()));
            // Written as a negation so that NaN is refused too. Sizes that were valid before
            // scaling can still shrink to zero or overflow once multiplied, hence the second
            // check.
            if (!(m > 0) || !std::isfinite(half.x() * half.y() * half.z()))
                return built;
            btBoxShape* box = new btBoxShape(half);
            // The margin stays within half of the thinnest half extent, so a solid core remains: a
            // half extent of 0.02 gets 0.01, while one of 1 gets the cap of 0.05.
            box->setMargin(btMin(btScalar(0.5) * m, btScalar(0.05)));
            built.shape = box;
            built.mass = rho * 8 * half.x() * half.y() * half.z();
            break;
        }
        case ShapeKind::Sphere:
        {
            if (!IsPositiveSize(desc.radius))
                return built;
            btSphereShape* sphere = new btSphereShape(desc.radius);
            if (scale != btVector3(1, 1, 1))
                sphere->setLocalScaling(scale);
            built.shape = sphere;
            built.mass = rho * btScalar(4.0 / 3.0) * SIMD_PI * desc.radius * desc.radius * desc.radius * scaleVolume;
            break;
        }
        case ShapeKind::Capsule:
        {
            if (!IsPositiveSize(desc.radius) || !IsPositiveSize(desc.halfHeight))
                return built;
            // Bullet expects the full length of the cylinder part, without the caps, so the half
            // height is doubled.
            btCapsuleShape* capsule = new btCapsuleShape(desc.radius, 2.0f * desc.halfHeight);
            if (scale != btVector3(1, 1, 1))
                capsule->setLocalScaling(scale);
            built.shape = capsule;
            btScalar r = desc.radius;
            // Cylinder plus two half spheres, with the common factor taken out. Radius 0.5 and
            // half height 1 give a volume of about 2.094, so a mass of about 2094 at density 1000.
            built.mass = rho * SIMD_PI * r * r * (btScalar(4.0 / 3.0) * r + 2 * desc.halfHeight) * scaleVolume;
            break;
        }
        case ShapeKind::Cooked:
        {
            CookedContent content;
            if (!ParseBlob(desc.blob, content))
                return built;
            built.shape = RestoreContent(content, scale, rho, built);
            if (!std::isfinite(built.mass) || !IsFiniteVector(built.inertia) || !IsFiniteVector(built.offset.getOrigin()))
            {
                // A shape whose mass data overflows would give the body NaN motion.
                DestroyShape(built.shape);
                return BuiltShape();
            }
            return built;
        }
        case ShapeKind::Plane:
        {
            core::Float3 n = desc.planeNormal;
            f32 length = core::Float3::Length(n);
            if (!IsPositiveSize(length) || !IsFinite(desc.planeConstant) || !IsPositiveSize(desc.planeHalfExtent))
                return built;
            btVector3 normal = ToBt(n) / length;
            // The plane holds the points where the unit normal times the point plus the constant
            // is zero. With normal (0, 1, 0) and constant -2, the point on the plane is (0, 2, 0).
            btVector3 onPlane = -normal * desc.planeConstant;
            built.shape = new btBoxShape(btVector3(desc.planeHalfExtent, kPlaneHalfThickness, desc.planeHalfExtent));
            // The box is sunk by its half thickness so that its upper face lies on the plane: for
            // a plane at height 2 the box centre is at 1.5.
            built.offset = btTransform(ArcFromUp(normal), onPlane - normal * kPlaneHalfThickness);
            built.mustBeStatic = true;
            return built;
        }
        case ShapeKind::Heightfield:
        {
            u32 n = desc.heightfieldSize;
            u64 cells64 = static_cast<u64>(n) * n;
            // The sample count is worked out in 64 bits because 65536 times 65536 would wrap to 0
            // in 32 bits and let a short array through.
            if (n < 2 || n > 65536 || desc.heights == nullptr || desc.heightCount < cells64 ||
                (desc.holes != nullptr && desc.holeCount < cells64) || !IsPositiveSize(desc.worldSize.x) ||
                !IsPositiveSize(desc.worldSize.y) || !IsCoordinate(desc.minY) || !IsCoordinate(desc.maxY))
                return built;
            HeightData data;
            data.size = static_cast<int>(n);
            usize count = static_cast<usize>(n) * n;
            data.samples.Resize(count);
            btScalar lo = BT_LARGE_FLOAT;
            btScalar hi = -BT_LARGE_FLOAT;
            f32 range = desc.maxY - desc.minY;
            for (usize i = 0; i < count; ++i)
            {
                // Maps 0 to minY and 65535 to maxY. With a range from -10 to 30, the stored value
                // 13107 is one fifth of the way up, which gives -2.
                f32 h = desc.minY + range * (static_cast<f32>(desc.heights[i]) / 65535.0f);
                data.samples[i] = h;
                // Samples at holes are left out of the range, so an arbitrary height stored there
                // cannot stretch the bounds of the terrain.
                if (desc.holes != nullptr && desc.holes[i] != 0)
                    continue;
                lo = btMin(lo, btScalar(h));
                hi = btMax(hi, btScalar(h));
            }
            // When all samples are holes the starting limits are still crossed, so the range
            // collapses to zero.
            if (lo > hi)
                lo = hi = 0;
            data.holes.Resize(static_cast<usize>(n - 1) * (n - 1));
            for (usize i = 0; i < count; ++i)
            {
                bool hole = desc.holes != nullptr && desc.holes[i] != 0;
                // The hole's height becomes the lowest real one, which keeps all samples inside
                // the range handed to Bullet. Holes are known from the cell array and not from a
                // special height.
                if (hole)
                    data.samples[i] = static_cast<f32>(lo);
                if (!hole)
                    continue;
                u32 x = static_cast<u32>(i % n);
                u32 z = static_cast<u32>(i / n);
                for (u32 dz = 0; dz < 2; ++dz)
                {
                    for (u32 dx = 0; dx < 2; ++dx)
                    {
                        // A sample touches up to four cells. The first two tests stop the unsigned
                        // subtraction from wrapping, the others skip cells past the last column or
                        // row. With n = 3, the middle sample 4 marks all four cells, while corner
                        // sample 8 marks just cell 3.
                        if (x >= dx && z >= dz && x - dx < n - 1 && z - dz < n - 1)
                            data.holes[static_cast<usize>(z - dz) * (n - 1) + (x - dx)] = 1;
                    }
                }
            }
            HoleHeightfield* field = new HoleHeightfield(std::move(data), lo, hi);
            // n samples span n - 1 cells, so 129 samples over 256 units give cells 2 units wide.
            // Heights already have their real size, hence the 1 for y.
            btVector3 cellScale(desc.worldSize.x / static_cast<f32>(n - 1), 1.0f, desc.worldSize.y / static_cast<f32>(n - 1));
            field->setLocalScaling(cellScale * scale);
            built.shape = field;
            // The library centres the heights between their extremes; move them back to body space.
            built.offset.setOrigin(btVector3(0, (lo + hi) * btScalar(0.5) * scale.y(), 0));
            built.mustBeStatic = true;
            return built;
        }
        default:
            return built;
        }
        // Box, sphere and capsule arrive here; the other kinds have returned. A mass that is zero
        // or has overflowed becomes 0, and the shape is kept.
        if (built.mass > 0 && std::isfinite(built.mass))
            built.shape->calculateLocalInertia(built.mass, built.inertia);
        else
            built.mass = 0;
        // The inertia grows with the square of the size, so it can overflow while the mass is
        // still finite. Such a shape is given up entirely.
        if (!std::isfinite(built.mass) || !IsFiniteVector(built.inertia))
        {
            DestroyShape(built.shape);
            return BuiltShape();
        }
        return built;
    }

    // Builds the collision shape of a whole body. The offset in the result is the pose of the
    // shape's origin, its centre of mass for a moving body, in the body's own frame; users of the
    // shape must multiply the body's pose by it.
    BuiltShape BuildBodyShape(const BodyDesc& body)
    {
        BuiltShape result;
        if (body.shapes.IsEmpty())
            return result;
        const ShapeDesc& first = body.shapes[0];
        // A single shape without placement needs no compound around it. The rotation's w is not
        // looked at: with x, y and z at zero it is the identity, and an all-zero quaternion falls
        // back to the identity in the loop below as well.
        if (body.shapes.Size() == 1 && first.position.x == 0.0f && first.position.y == 0.0f &&
            first.position.z == 0.0f && first.rotation.x == 0.0f && first.rotation.y == 0.0f &&
            first.rotation.z == 0.0f)
            return BuildShape(first, body.density);

        btCompoundShape* compound = new btCompoundShape(true, static_cast<int>(body.shapes.Size()));
        core::Array<btScalar> masses;
        btScalar total = 0;
        for (const ShapeDesc& desc : body.shapes)
        {
            BuiltShape child = BuildShape(desc, body.density);
            // One bad shape fails the whole body. The child is not yet part of the compound, so it
            // is freed separately, and destroying the compound frees the children added earlier.
            if (child.shape == nullptr || !IsFinite(desc.position))
            {
                DestroyShape(child.shape);
                DestroyShape(compound);
                return result;
            }
            btQuaternion q = ToBt(desc.rotation);
            // A rotation too short or too large to normalise is replaced by the identity, because
            // dividing by its length would spread NaN into the child's transform.
            if (!(q.length2() > btScalar(1e-12)) || !std::isfinite(q.length2()))
                q = btQuaternion::getIdentity();
            else
                q.normalize();
            // The child's own offset is applied inside its placement, so a hull that was stored
            // around its centroid ends up where its description put it.
            compound->addChildShape(btTransform(q, ToBt(desc.position)) * child.offset, child.shape);
            result.mustBeStatic = result.mustBeStatic || child.mustBeStatic;
            masses.PushBack(child.mass);
            total += child.mass;
        }
        result.shape = compound;
        // A static or massless body has no need of a centre of mass, so its children stay where
        // they are and the result keeps its default offset, mass and inertia.
        if (result.mustBeStatic || !(total > 0) || !std::isfinite(total))
            return result;
        btTransform principal;
        btVector3 inertia;
        // The masses must stand in the order of the children. Two equal boxes at x = 0 and x = 2
        // give a principal frame at x = 1, and the loop then moves them to -1 and 1 around the new
        // origin.
        compound->calculatePrincipalAxisTransform(masses.Data(), principal, inertia);
        btTransform inverse = principal.inverse();
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
            compound->updateChildTransform(i, inverse * compound->getChildTransform(i), false);
        // The children were moved without updating the bounds, so they are brought up to date once
        // here.
        compound->recalculateLocalAabb();
        result.offset = principal;
        result.mass = total;
        result.inertia = inertia;
        return result;
    }

    // Here the part is the cell's column and the triangle index its row. For a compound, the first
    // child that is a terrain with holes answers.
    bool IsHoleHit(const btCollisionShape* shape, int shapePart, int triangleIndex)
    {
        if (shape->getUserIndex() == kHoleHeightfieldTag)
            return static_cast<const HoleHeightfield*>(shape)->IsHoleCell(shapePart, triangleIndex);
        if (shape->isCompound() && shapePart >= 0)
        {
            const btCompoundShape* compound = static_cast<const btCompoundShape*>(shape);
            for (int i = 0; i < compound->getNumChildShapes(); ++i)
            {
                const btCollisionShape* child = compound->getChildShape(i);
                if (child->getUserIndex() == kHoleHeightfieldTag)
                    return static_cast<const HoleHeightfield*>(child)->IsHoleCell(shapePart, triangleIndex);
            }
        }
        return false;
    }

    // Gives the value cooked with the triangle, or 0 where the shape has no cooked mesh or the
    // index is out of range. For a compound, the first cooked mesh among its children answers.
    u32 TriangleValue(const btCollisionShape* shape, int shapePart, int triangleIndex)
    {
        if (shape->getUserIndex() == kCookedMeshTag)
            return static_cast<const CookedMesh*>(shape)->ValueOf(triangleIndex);
        if (shape->isCompound() && shapePart >= 0)
        {
            const btCompoundShape* compound = static_cast<const btCompoundShape*>(shape);
            for (int i = 0; i < compound->getNumChildShapes(); ++i)
            {
                const btCollisionShape* child = compound->getChildShape(i);
                if (child->getUserIndex() == kCookedMeshTag)
                    return static_cast<const CookedMesh*>(child)->ValueOf(triangleIndex);
            }
        }
        return 0;
    }

    // Appends three corners per triangle, in the space the pose maps to, which must also be the
    // space of the box. Convex shapes other than boxes and hulls, such as spheres and capsules,
    // append nothing.
    void AppendShapeTriangles(const btCollisionShape* shape, const btTransform& pose, const btVector3& boxMin,
                              const btVector3& boxMax, core::Array<core::Float3>& corners)
    {
        if (shape->isCompound())
        {
            const btCompoundShape* compound = static_cast<const btCompoundShape*>(shape);
            for (int i = 0; i < compound->getNumChildShapes(); ++i)
                AppendShapeTriangles(compound->getChildShape(i), pose * compound->getChildTransform(i), boxMin, boxMax,
                                     corners);
            return;
        }
        TriangleCollector collector(pose, boxMin, boxMax, corners);
        if (shape->isConcave())
        {
            // The query box in the shape's space: the bounds of its corners moved there.
            btTransform inverse = pose.inverse();
            // The limits start inside out so that the first corner sets both. The moved box can be
            // larger than the original when the pose is turned; that only lets extra triangles
            // through to the collector, which tests them again against the real box.
            btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
            btVector3 hi = -lo;
            for (int i = 0; i < 8; ++i)
            {
                // The three bits of i choose between minimum and maximum on each axis: i = 5 takes
                // the maximum x, the minimum y and the maximum z.
                btVector3 corner((i & 1) ? boxMax.x() : boxMin.x(), (i & 2) ? boxMax.y() : boxMin.y(),
                                 (i & 4) ? boxMax.z() : boxMin.z());
                btVector3 local = inverse(corner);
                lo.setMin(local);
                hi.setMax(local);
            }
            static_cast<const btConcaveShape*>(shape)->processAllTriangles(&collector, lo, hi);
            return;
        }
        if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE || shape->getShapeType() == CONVEX_HULL_SHAPE_PROXYTYPE)
        {
            const btPolyhedralConvexShape* poly = static_cast<const btPolyhedralConvexShape*>(shape);
            core::Array<f32> points;
            for (int i = 0; i < poly->getNumVertices(); ++i)
            {
                btVector3 v;
                poly->getVertex(i, v);
                points.PushBack(static_cast<f32>(v.x()));
                points.PushBack(static_cast<f32>(v.y()));
                points.PushBack(static_cast<f32>(v.z()));
            }
            core::Array<core::Float3> triangles;
            btScalar volume;
            btVector3 centroid;
            // The hull is rebuilt only for its triangles, as Bullet offers the vertices of these
            // shapes but no triangle list. Volume and centroid are not used.
            HullVolume(points.Data(), poly->getNumVertices(), volume, centroid, &triangles);
            for (usize t = 0; t + 2 < triangles.Size(); t += 3)
            {
                btVector3 triangle[3] = {ToBt(triangles[t]), ToBt(triangles[t + 1]), ToBt(triangles[t + 2])};
                collector.processTriangle(triangle, 0, 0);
            }
        }
    }

    // Appends to the blob and does not clear it. ParseBlob needs the size to match exactly, so
    // pass an empty array. All checks come before the first byte is written, so a failure leaves
    // the blob as it was.
    bool CookConvexHull(const core::Array<core::Float3>& points, core::Array<u8>& blob, f32 hullTolerance)
    {
        if (points.Size() < 4 || points.Size() > 0x3FFFFFFFu)
            return false;
        core::Array<f32> coords;
        coords.Reserve(points.Size() * 3);
        for (const core::Float3& p : points)
        {
            if (!IsCoordinate(p.x) || !IsCoordinate(p.y) || !IsCoordinate(p.z))
                return false;
            coords.PushBack(p.x);
            coords.PushBack(p.y);
            coords.PushBack(p.z);
        }
        btConvexHullComputer hull;
        hull.compute(coords.Data(), 3 * static_cast<int>(sizeof(f32)), static_cast<int>(points.Size()), 0, 0);
        btScalar volume;
        btVector3 centroid;
        HullVolume(coords.Data(), static_cast<int>(points.Size()), volume, centroid, nullptr);
        if (hull.vertices.size() < 4 || !(volume > 0))
            return false;
        // Hull vertices closer than the tolerance to an earlier one are merged away.
        btScalar tolerance = hullTolerance > 0.0f && IsFinite(hullTolerance) ? hullTolerance : 0.0f;
        // Candidates are compared with the vertices kept so far, so the earlier of two close ones
        // survives. At a tolerance of 0.01, a distance of 0.005 merges because 0.000025 is less
        // than 0.0001. At tolerance 0 the strict comparison keeps everything.
        core::Array<btVector3> kept;
        for (int i = 0; i < hull.vertices.size(); ++i)
        {
            bool near = false;
            for (const btVector3& k : kept)
                near = near || k.distance2(hull.vertices[i]) < tolerance * tolerance;
            if (!near)
                kept.PushBack(hull.vertices[i]);
        }
        // Merging may leave too few points for a solid, and ParseBlob refuses a hull with fewer
        // than 4.
        if (kept.Size() < 4)
            return false;
        blob.PushBack(static_cast<u8>(CookedShapeKind::ConvexHull));
        blob.PushBack(kBlobVersion);
        PutU32(blob, static_cast<u32>(kept.Size()));
        for (const btVector3& v : kept)
        {
            PutF32(blob, static_cast<f32>(v.x()));
            PutF32(blob, static_cast<f32>(v.y()));
            PutF32(blob, static_cast<f32>(v.z()));
        }
        return true;
    }

    // Appends to the blob in the layout ParseBlob reads, after the same index and coordinate
    // checks. Pass an empty blob here too; it stays unchanged on failure.
    bool CookTriangleMesh(const core::Array<core::Float3>& vertices, core::Span<const u32> indices,
                          core::Span<const u32> triangleValues, core::Array<u8>& blob)
    {
        if (vertices.IsEmpty() || indices.Size() == 0 || indices.Size() % 3 != 0)
            return false;
        usize triangles = indices.Size() / 3;
        // Values are optional, but when given there must be one for each triangle. Without them 0
        // is written, so the layout is the same either way.
        if (triangleValues.Size() != 0 && triangleValues.Size() != triangles)
            return false;
        if (vertices.Size() > 0x3FFFFFFFu || triangles > 0x3FFFFFFFu)
            return false;
        for (const core::Float3& v : vertices)
        {
            if (!IsCoordinate(v.x) || !IsCoordinate(v.y) || !IsCoordinate(v.z))
                return false;
        }
        for (usize i = 0; i < indices.Size(); ++i)
        {
            if (indices[i] >= vertices.Size())
                return false;
        }
        blob.PushBack(static_cast<u8>(CookedShapeKind::TriangleMesh));
        blob.PushBack(kBlobVersion);
        PutU32(blob, static_cast<u32>(vertices.Size()));
        PutU32(blob, static_cast<u32>(triangles));
        for (const core::Float3& v : vertices)
        {
            PutF32(blob, v.x);
            PutF32(blob, v.y);
            PutF32(blob, v.z);
        }
        for (usize t = 0; t < triangles; ++t)
        {
            PutU32(blob, indices[3 * t]);
            PutU32(blob, indices[3 * t + 1]);
            PutU32(blob, indices[3 * t + 2]);
            PutU32(blob, triangleValues.Size() != 0 ? triangleValues[t] : 0u);
        }
        return true;
    }

    // Parses the whole blob and not just its first byte, so a damaged mesh gives false and the
    // cost grows with the size of the blob.
    bool CookedBlobIsTriangleMesh(core::Span<const u8> blob)
    {
        CookedContent content;
        return ParseBlob(blob, content) && content.kind == CookedShapeKind::TriangleMesh;
    }

    // Appends to the corners already in the list, three per triangle, and returns true only if
    // something was added. There is one way out, so the runtime is released as often as it is
    // acquired.
    bool ReadCookedTriangles(core::Span<const u8> blob, core::Array<core::Float3>& corners)
    {
        AcquirePhysicsRuntime();
        CookedContent content;
        bool ok = ParseBlob(blob, content);
        usize before = corners.Size();
        if (ok && content.kind == CookedShapeKind::ConvexHull)
        {
            btScalar volume;
            btVector3 centroid;
            HullVolume(content.points.Data(), static_cast<int>(content.points.Size() / 3), volume, centroid, &corners);
        }
        else if (ok)
        {
            for (usize i = 0; i < content.indices.Size(); ++i)
            {
                usize v = static_cast<usize>(content.indices[i]) * 3;
                corners.PushBack(core::Float3(content.points[v], content.points[v + 1], content.points[v + 2]));
            }
        }
        ReleasePhysicsRuntime();
        return ok && corners.Size() > before;
    }

    // Collects the triangles of all the bodies passed in, without checking that they are static.
    // The result counts the bodies that could not be built; they are skipped and the others still
    // contribute.
    u32 CollectStaticTriangles(core::Span<const BodyDesc> bodies, const core::AABB& box,
                               core::Array<core::Float3>& corners)
    {
        AcquirePhysicsRuntime();
        u32 failures = 0;
        for (usize i = 0; i < bodies.Size(); ++i)
        {
            const BodyDesc& body = bodies[i];
            BuiltShape built = BuildBodyShape(body);
            if (built.shape == nullptr)
            {
                ++failures;
                continue;
            }
            btQuaternion q = ToBt(body.rotation);
            q = q.length2() > btScalar(1e-12) ? q.normalized() : btQuaternion::getIdentity();
            // The built shape may have been moved to its centre of mass, so its offset has to be
            // applied after the body's pose to get the triangles back to their place in the world.
            btTransform pose = btTransform(q, ToBt(body.position)) * built.offset;
            AppendShapeTriangles(built.shape, pose, ToBt(box.min), ToBt(box.max), corners);
            // The corners are copies, so the shape can go as soon as they are collected, and it
            // must go before the runtime is released below.
            DestroyShape(built.shape);
        }
        ReleasePhysicsRuntime();
        return failures;
    }
} // namespace physics
