/*
 * Multiplies, transposes and inverts 3x3 and 4x4 matrices stored row by row, and transforms
 * axis-aligned boxes. Both inverses divide the adjugate, the transposed matrix of cofactors, by
 * the determinant, and return the identity when the determinant is too close to zero. The 4x4
 * determinant and inverse share the first adjugate column, so both see the same determinant.
 */
#include "Core/Math/AABB.h"
#include "Core/Math/Float3x3.h"
#include "Core/Math/Float4x4.h"

namespace core
{
    namespace
    {
        // The cofactors of row 0 as they appear in the adjugate (column 0: indices 0, 4, 8, 12).
        void AdjugateColumn0(const f32* m, f32* a)
        {
            a[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
                   m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
            a[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
                   m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
            a[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
                   m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
            a[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
                    m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
        }

        // Expansion along row 0; it reads only the four entries of a that AdjugateColumn0 fills.
        f32 Determinant4(const f32* m, const f32* a) { return m[0] * a[0] + m[1] * a[4] + m[2] * a[8] + m[3] * a[12]; }

        // The limit is absolute, so the scale of a matrix matters as well as its shape:
        // multiplying all entries by 0.1 divides a 3x3 determinant by 1000 and a 4x4 one by 10000.
        bool IsNearSingular(f32 det) { return det == 0.0f || Math::Abs(det) <= kEpsilon; }
    } // namespace

    // Takes rows of a times columns of b. With row vectors, the product applies a first and b
    // second.
    Float3x3 Float3x3::Mul(const Float3x3& a, const Float3x3& b)
    {
        Float3x3 r;
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
            {
                // Summed from the k = 0 product itself, not from +0, so that a sum of -0 products keeps its sign.
                f32 sum = a.m[i * 3] * b.m[j];
                for (int k = 1; k < 3; ++k)
                    sum += a.m[i * 3 + k] * b.m[k * 3 + j];
                r.m[i * 3 + j] = sum;
            }
        }
        return r;
    }

    Float3x3 Float3x3::Transpose(const Float3x3& m)
    {
        Float3x3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i * 3 + j] = m.m[j * 3 + i];
        return r;
    }

    f32 Float3x3::Determinant(const Float3x3& matrix)
    {
        const f32* m = matrix.m;
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    }

    Float3x3 Float3x3::Inverse(const Float3x3& matrix)
    {
        f32 det = Determinant(matrix);
        // The caller gets no failure signal: an identity result can mean a singular input or the
        // inverse of the identity itself. Callers that must tell them apart need to check
        // Determinant.
        if (IsNearSingular(det))
            return Identity();
        const f32* m = matrix.m;
        // The adjugate in row order: entry (i, j) is the cofactor of entry (j, i), so the
        // transposition is already done. For a diagonal of 2, 4, 5 the determinant is 40 and a[0]
        // is 4 * 5 = 20, which gives 20 / 40 = 0.5.
        f32 a[9] = {
            m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
            m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
            m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
        };
        f32 inverseDet = 1.0f / det;
        Float3x3 r;
        for (int i = 0; i < 9; ++i)
            r.m[i] = a[i] * inverseDet;
        return r;
    }

    // Same order as the 3x3 product, so a view-projection matrix for Frustum::Build is Mul(view,
    // projection).
    Float4x4 Float4x4::Mul(const Float4x4& a, const Float4x4& b)
    {
        Float4x4 r;
        for (int i = 0; i < 4; ++i)
        {
            for (int j = 0; j < 4; ++j)
            {
                // Summed from the k = 0 product itself, not from +0, so that a sum of -0 products keeps its sign.
                f32 sum = a.m[i * 4] * b.m[j];
                for (int k = 1; k < 4; ++k)
                    sum += a.m[i * 4 + k] * b.m[k * 4 + j];
                r.m[i * 4 + j] = sum;
            }
        }
        return r;
    }

    Float4x4 Float4x4::Transpose(const Float4x4& m)
    {
        Float4x4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r.m[i * 4 + j] = m.m[j * 4 + i];
        return r;
    }

    f32 Float4x4::Determinant(const Float4x4& matrix)
    {
        // Only indices 0, 4, 8 and 12 are ever set or read here.
        f32 a[16];
        AdjugateColumn0(matrix.m, a);
        return Determinant4(matrix.m, a);
    }

    Float4x4 Float4x4::Inverse(const Float4x4& matrix)
    {
        const f32* m = matrix.m;
        f32 a[16];
        // These four cofactors are enough for the determinant, so a singular matrix returns before
        // the other twelve are computed.
        AdjugateColumn0(m, a);
        f32 det = Determinant4(m, a);
        if (IsNearSingular(det))
            return Identity();

        // a[i * 4 + j] is the signed cofactor of m[j * 4 + i]. The groups of four below fill
        // columns 1, 2 and 3 of the adjugate from rows 1, 2 and 3 of the matrix; a[1], for
        // instance, belongs to m[4] and uses nothing from row 1 or column 0. A slip in one sign or
        // index spoils only some inverses, so test changes with a matrix that has no zero entries.
        a[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
               m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
        a[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
               m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
        a[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
               m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
        a[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
                m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
        a[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
               m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
        a[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
               m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
        a[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
                m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
        a[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
                m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
        a[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
               m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
        a[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
               m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
        a[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
                m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
        a[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
                m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

        // One division and sixteen multiplications; the check above has already excluded a zero
        // determinant.
        f32 inverseDet = 1.0f / det;
        Float4x4 r;
        for (int i = 0; i < 16; ++i)
            r.m[i] = a[i] * inverseDet;
        return r;
    }
    // Returns the axis-aligned box around the eight transformed corners, which can be larger than
    // the transformed shape: a box from -1 to 1 turned 45 degrees about z reaches about 1.414 in x
    // and y.
    AABB AABB::Transform(const AABB& box, const Float4x4& m)
    {
        // Starts from the empty box, as one at the origin would pull the origin into the result.
        AABB out = AABB::Empty();
        for (u32 corner = 0; corner < 8; ++corner)
        {
            // Bits 0, 1 and 2 of the corner number choose max or min for x, y and z; corner 5
            // (binary 101) is max x, min y, max z.
            f32 x = (corner & 1) != 0 ? box.max.x : box.min.x;
            f32 y = (corner & 2) != 0 ? box.max.y : box.min.y;
            f32 z = (corner & 4) != 0 ? box.max.z : box.min.z;
            // Row vector times matrix, with row 3 as the translation. There is no division by w,
            // so m has to be affine; a projection matrix would give a wrong box.
            out.Expand({x * m(0, 0) + y * m(1, 0) + z * m(2, 0) + m(3, 0), x * m(0, 1) + y * m(1, 1) + z * m(2, 1) + m(3, 1),
                        x * m(0, 2) + y * m(1, 2) + z * m(2, 2) + m(3, 2)});
        }
        return out;
    }
} // namespace core
