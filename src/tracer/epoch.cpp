// Epoch geophysics of the field-line side: recalc fills epoch1 (dipole axis, sun direction, tilt,
// rotation terms of the GEO, GSE, GSM, MAG and SM frames) and epoch2 (IGRF Gauss coefficients of the
// epoch, normalised for recursion) for one instant; sun gives the sidereal time and the sun's
// position.
#include <cmath>
#include <cstdint>
#include <iterator>

#include "runtime.h"
#include "trace_zq.h"

namespace norvane {

epoch1_rec epoch1{};
epoch2_rec epoch2{};

namespace {

// IGRF coefficients, 8th generation (IGRF-8), Schmidt semi-normalised, in nT: the main field of the
// epochs 1965 to 1990 (definitive models), 1995 and 2000 (as adopted in that generation) to degree
// and order 10, and the secular variation 2000-2005 to degree 8 in nT per year. Transcribed from
// the coefficient files of that generation (one file per epoch, rows n, m, g, h) kept with the
// project's reference data. Row mn holds degree N and order M with mn = n(n-1)/2 + m, n = N + 1,
// m = M + 1; row 1 is the degree-0 place (zero); h of every order-0 row is zero.
constexpr int n_epochs = 8;  // 1965, 1970, ..., 2000
struct igrf_main_row {
    float g[n_epochs];  // g65, g70, g75, g80, g85, g90, g95, g00
    float h[n_epochs];  // h65, ..., h00
};
struct igrf_sv_row {
    float dg00, dh00;  // nT per year
};

static constexpr igrf_main_row igrf_main[] = {
    // ---- slots 1 to 10
    {{     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=0 M=0
    {{-30334.0f, -30220.0f, -30100.0f, -29992.0f, -29873.0f, -29775.0f, -29682.0f, -29615.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=1 M=0
    {{ -2119.0f,  -2068.0f,  -2013.0f,  -1956.0f,  -1905.0f,  -1848.0f,  -1789.0f,  -1728.0f},
     {  5776.0f,   5737.0f,   5675.0f,   5604.0f,   5500.0f,   5406.0f,   5318.0f,   5186.0f}},  // N=1 M=1
    {{ -1662.0f,  -1781.0f,  -1902.0f,  -1997.0f,  -2072.0f,  -2131.0f,  -2197.0f,  -2267.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=2 M=0
    {{  2997.0f,   3000.0f,   3010.0f,   3027.0f,   3044.0f,   3059.0f,   3074.0f,   3072.0f},
     { -2016.0f,  -2047.0f,  -2067.0f,  -2129.0f,  -2197.0f,  -2279.0f,  -2356.0f,  -2478.0f}},  // N=2 M=1
    {{  1594.0f,   1611.0f,   1632.0f,   1663.0f,   1687.0f,   1686.0f,   1685.0f,   1672.0f},
     {   114.0f,     25.0f,    -68.0f,   -200.0f,   -306.0f,   -373.0f,   -425.0f,   -458.0f}},  // N=2 M=2
    {{  1297.0f,   1287.0f,   1276.0f,   1281.0f,   1296.0f,   1314.0f,   1329.0f,   1341.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=3 M=0
    {{ -2038.0f,  -2091.0f,  -2144.0f,  -2180.0f,  -2208.0f,  -2239.0f,  -2268.0f,  -2290.0f},
     {  -404.0f,   -366.0f,   -333.0f,   -336.0f,   -310.0f,   -284.0f,   -263.0f,   -227.0f}},  // N=3 M=1
    {{  1292.0f,   1278.0f,   1260.0f,   1251.0f,   1247.0f,   1248.0f,   1249.0f,   1253.0f},
     {   240.0f,    251.0f,    262.0f,    271.0f,    284.0f,    293.0f,    302.0f,    296.0f}},  // N=3 M=2
    {{   856.0f,    838.0f,    830.0f,    833.0f,    829.0f,    802.0f,    769.0f,    715.0f},
     {  -165.0f,   -196.0f,   -223.0f,   -252.0f,   -297.0f,   -352.0f,   -406.0f,   -492.0f}},  // N=3 M=3
    // ---- slots 11 to 20
    {{   957.0f,    952.0f,    946.0f,    938.0f,    936.0f,    939.0f,    941.0f,    935.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=4 M=0
    {{   804.0f,    800.0f,    791.0f,    782.0f,    780.0f,    780.0f,    782.0f,    787.0f},
     {   148.0f,    167.0f,    191.0f,    212.0f,    232.0f,    247.0f,    262.0f,    272.0f}},  // N=4 M=1
    {{   479.0f,    461.0f,    438.0f,    398.0f,    361.0f,    325.0f,    291.0f,    251.0f},
     {  -269.0f,   -266.0f,   -265.0f,   -257.0f,   -249.0f,   -240.0f,   -232.0f,   -232.0f}},  // N=4 M=2
    {{  -390.0f,   -395.0f,   -405.0f,   -419.0f,   -424.0f,   -423.0f,   -421.0f,   -405.0f},
     {    13.0f,     26.0f,     39.0f,     53.0f,     69.0f,     84.0f,     98.0f,    119.0f}},  // N=4 M=3
    {{   252.0f,    234.0f,    216.0f,    199.0f,    170.0f,    141.0f,    116.0f,    110.0f},
     {  -269.0f,   -279.0f,   -288.0f,   -297.0f,   -297.0f,   -299.0f,   -301.0f,   -304.0f}},  // N=4 M=4
    {{  -219.0f,   -216.0f,   -218.0f,   -218.0f,   -214.0f,   -214.0f,   -210.0f,   -217.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=5 M=0
    {{   358.0f,    359.0f,    356.0f,    357.0f,    355.0f,    353.0f,    352.0f,    351.0f},
     {    19.0f,     26.0f,     31.0f,     46.0f,     47.0f,     46.0f,     44.0f,     44.0f}},  // N=5 M=1
    {{   254.0f,    262.0f,    264.0f,    261.0f,    253.0f,    245.0f,    237.0f,    222.0f},
     {   128.0f,    139.0f,    148.0f,    150.0f,    150.0f,    154.0f,    157.0f,    172.0f}},  // N=5 M=2
    {{   -31.0f,    -42.0f,    -59.0f,    -74.0f,    -93.0f,   -109.0f,   -122.0f,   -131.0f},
     {  -126.0f,   -139.0f,   -152.0f,   -151.0f,   -154.0f,   -153.0f,   -152.0f,   -134.0f}},  // N=5 M=3
    {{  -157.0f,   -160.0f,   -159.0f,   -162.0f,   -164.0f,   -165.0f,   -167.0f,   -169.0f},
     {   -97.0f,    -91.0f,    -83.0f,    -78.0f,    -75.0f,    -69.0f,    -64.0f,    -40.0f}},  // N=5 M=4
    // ---- slots 21 to 30
    {{   -62.0f,    -56.0f,    -49.0f,    -48.0f,    -46.0f,    -36.0f,    -26.0f,    -12.0f},
     {    81.0f,     83.0f,     88.0f,     92.0f,     95.0f,     97.0f,     99.0f,    107.0f}},  // N=5 M=5
    {{    45.0f,     43.0f,     45.0f,     48.0f,     53.0f,     61.0f,     66.0f,     72.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=6 M=0
    {{    61.0f,     64.0f,     66.0f,     66.0f,     65.0f,     65.0f,     64.0f,     68.0f},
     {   -11.0f,    -12.0f,    -13.0f,    -15.0f,    -16.0f,    -16.0f,    -16.0f,    -17.0f}},  // N=6 M=1
    {{     8.0f,     15.0f,     28.0f,     42.0f,     51.0f,     59.0f,     65.0f,     74.0f},
     {   100.0f,    100.0f,     99.0f,     93.0f,     88.0f,     82.0f,     77.0f,     64.0f}},  // N=6 M=2
    {{  -228.0f,   -212.0f,   -198.0f,   -192.0f,   -185.0f,   -178.0f,   -172.0f,   -161.0f},
     {    68.0f,     72.0f,     75.0f,     71.0f,     69.0f,     69.0f,     67.0f,     65.0f}},  // N=6 M=3
    {{     4.0f,      2.0f,      1.0f,      4.0f,      4.0f,      3.0f,      2.0f,     -5.0f},
     {   -32.0f,    -37.0f,    -41.0f,    -43.0f,    -48.0f,    -52.0f,    -57.0f,    -61.0f}},  // N=6 M=4
    {{     1.0f,      3.0f,      6.0f,     14.0f,     16.0f,     18.0f,     17.0f,     17.0f},
     {    -8.0f,     -6.0f,     -4.0f,     -2.0f,     -1.0f,      1.0f,      4.0f,      1.0f}},  // N=6 M=5
    {{  -111.0f,   -112.0f,   -111.0f,   -108.0f,   -102.0f,    -96.0f,    -94.0f,    -91.0f},
     {    -7.0f,      1.0f,     11.0f,     17.0f,     21.0f,     24.0f,     28.0f,     44.0f}},  // N=6 M=6
    {{    75.0f,     72.0f,     71.0f,     72.0f,     74.0f,     77.0f,     78.0f,     79.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=7 M=0
    {{   -57.0f,    -57.0f,    -56.0f,    -59.0f,    -62.0f,    -64.0f,    -67.0f,    -74.0f},
     {   -61.0f,    -70.0f,    -77.0f,    -82.0f,    -83.0f,    -80.0f,    -77.0f,    -65.0f}},  // N=7 M=1
    // ---- slots 31 to 40
    {{     4.0f,      1.0f,      1.0f,      2.0f,      3.0f,      2.0f,      1.0f,      0.0f},
     {   -27.0f,    -27.0f,    -26.0f,    -27.0f,    -27.0f,    -26.0f,    -25.0f,    -24.0f}},  // N=7 M=2
    {{    13.0f,     14.0f,     16.0f,     21.0f,     24.0f,     26.0f,     29.0f,     33.0f},
     {    -2.0f,     -4.0f,     -5.0f,     -5.0f,     -2.0f,      0.0f,      3.0f,      6.0f}},  // N=7 M=3
    {{   -26.0f,    -22.0f,    -14.0f,    -12.0f,     -6.0f,     -1.0f,      4.0f,      9.0f},
     {     6.0f,      8.0f,     10.0f,     16.0f,     20.0f,     21.0f,     22.0f,     24.0f}},  // N=7 M=4
    {{    -6.0f,     -2.0f,      0.0f,      1.0f,      4.0f,      5.0f,      8.0f,      7.0f},
     {    26.0f,     23.0f,     22.0f,     18.0f,     17.0f,     17.0f,     16.0f,     15.0f}},  // N=7 M=5
    {{    13.0f,     13.0f,     12.0f,     11.0f,     10.0f,      9.0f,     10.0f,      8.0f},
     {   -23.0f,    -23.0f,    -23.0f,    -23.0f,    -23.0f,    -23.0f,    -23.0f,    -25.0f}},  // N=7 M=6
    {{     1.0f,     -2.0f,     -5.0f,     -2.0f,      0.0f,      0.0f,     -2.0f,     -2.0f},
     {   -12.0f,    -11.0f,    -12.0f,    -10.0f,     -7.0f,     -4.0f,     -3.0f,     -6.0f}},  // N=7 M=7
    {{    13.0f,     14.0f,     14.0f,     18.0f,     21.0f,     23.0f,     24.0f,     25.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=8 M=0
    {{     5.0f,      6.0f,      6.0f,      6.0f,      6.0f,      5.0f,      4.0f,      6.0f},
     {     7.0f,      7.0f,      6.0f,      7.0f,      8.0f,     10.0f,     12.0f,     12.0f}},  // N=8 M=1
    {{    -4.0f,     -2.0f,     -1.0f,      0.0f,      0.0f,     -1.0f,     -1.0f,     -9.0f},
     {   -12.0f,    -15.0f,    -16.0f,    -18.0f,    -19.0f,    -19.0f,    -20.0f,    -22.0f}},  // N=8 M=2
    {{   -14.0f,    -13.0f,    -12.0f,    -11.0f,    -11.0f,    -10.0f,     -9.0f,     -8.0f},
     {     9.0f,      6.0f,      4.0f,      4.0f,      5.0f,      6.0f,      7.0f,      8.0f}},  // N=8 M=3
    // ---- slots 41 to 50
    {{     0.0f,     -3.0f,     -8.0f,     -7.0f,     -9.0f,    -12.0f,    -14.0f,    -17.0f},
     {   -16.0f,    -17.0f,    -19.0f,    -22.0f,    -23.0f,    -22.0f,    -21.0f,    -21.0f}},  // N=8 M=4
    {{     8.0f,      5.0f,      4.0f,      4.0f,      4.0f,      3.0f,      4.0f,      9.0f},
     {     4.0f,      6.0f,      6.0f,      9.0f,     11.0f,     12.0f,     12.0f,     15.0f}},  // N=8 M=5
    {{    -1.0f,      0.0f,      0.0f,      3.0f,      4.0f,      4.0f,      5.0f,      7.0f},
     {    24.0f,     21.0f,     18.0f,     16.0f,     14.0f,     12.0f,     10.0f,      9.0f}},  // N=8 M=6
    {{    11.0f,     11.0f,     10.0f,      6.0f,      4.0f,      2.0f,      0.0f,     -8.0f},
     {    -3.0f,     -6.0f,    -10.0f,    -13.0f,    -15.0f,    -16.0f,    -17.0f,    -16.0f}},  // N=8 M=7
    {{     4.0f,      3.0f,      1.0f,     -1.0f,     -4.0f,     -6.0f,     -7.0f,     -7.0f},
     {   -17.0f,    -16.0f,    -17.0f,    -15.0f,    -11.0f,    -10.0f,    -10.0f,     -3.0f}},  // N=8 M=8
    {{     8.0f,      8.0f,      7.0f,      5.0f,      5.0f,      4.0f,      4.0f,      5.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=9 M=0
    {{    10.0f,     10.0f,     10.0f,     10.0f,     10.0f,      9.0f,      9.0f,      9.0f},
     {   -22.0f,    -21.0f,    -21.0f,    -21.0f,    -21.0f,    -20.0f,    -19.0f,    -20.0f}},  // N=9 M=1
    {{     2.0f,      2.0f,      2.0f,      1.0f,      1.0f,      1.0f,      1.0f,      3.0f},
     {    15.0f,     16.0f,     16.0f,     16.0f,     15.0f,     15.0f,     15.0f,     13.0f}},  // N=9 M=2
    {{   -13.0f,    -12.0f,    -12.0f,    -12.0f,    -12.0f,    -12.0f,    -12.0f,     -8.0f},
     {     7.0f,      6.0f,      7.0f,      9.0f,      9.0f,     11.0f,     11.0f,     12.0f}},  // N=9 M=3
    {{    10.0f,     10.0f,     10.0f,      9.0f,      9.0f,      9.0f,      9.0f,      6.0f},
     {    -4.0f,     -4.0f,     -4.0f,     -5.0f,     -6.0f,     -7.0f,     -7.0f,     -6.0f}},  // N=9 M=4
    // ---- slots 51 to 60
    {{    -1.0f,     -1.0f,     -1.0f,     -3.0f,     -3.0f,     -4.0f,     -4.0f,     -9.0f},
     {    -5.0f,     -5.0f,     -5.0f,     -6.0f,     -6.0f,     -7.0f,     -7.0f,     -8.0f}},  // N=9 M=5
    {{    -1.0f,      0.0f,     -1.0f,     -1.0f,     -1.0f,     -2.0f,     -2.0f,     -2.0f},
     {    10.0f,     10.0f,     10.0f,      9.0f,      9.0f,      9.0f,      9.0f,      9.0f}},  // N=9 M=6
    {{     5.0f,      3.0f,      4.0f,      7.0f,      7.0f,      7.0f,      7.0f,      9.0f},
     {    10.0f,     11.0f,     11.0f,     10.0f,      9.0f,      8.0f,      7.0f,      4.0f}},  // N=9 M=7
    {{     1.0f,      1.0f,      1.0f,      2.0f,      1.0f,      1.0f,      0.0f,     -4.0f},
     {    -4.0f,     -2.0f,     -3.0f,     -6.0f,     -7.0f,     -7.0f,     -8.0f,     -8.0f}},  // N=9 M=8
    {{    -2.0f,     -1.0f,     -2.0f,     -5.0f,     -5.0f,     -6.0f,     -6.0f,     -8.0f},
     {     1.0f,      1.0f,      1.0f,      2.0f,      2.0f,      2.0f,      1.0f,      5.0f}},  // N=9 M=9
    {{    -2.0f,     -3.0f,     -3.0f,     -4.0f,     -4.0f,     -3.0f,     -3.0f,     -2.0f},
     {     0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f,      0.0f}},  // N=10 M=0
    {{    -3.0f,     -3.0f,     -3.0f,     -4.0f,     -4.0f,     -4.0f,     -4.0f,     -6.0f},
     {     2.0f,      1.0f,      1.0f,      1.0f,      1.0f,      2.0f,      2.0f,      1.0f}},  // N=10 M=1
    {{     2.0f,      2.0f,      2.0f,      2.0f,      3.0f,      2.0f,      2.0f,      2.0f},
     {     1.0f,      1.0f,      1.0f,      0.0f,      0.0f,      1.0f,      1.0f,      0.0f}},  // N=10 M=2
    {{    -5.0f,     -5.0f,     -5.0f,     -5.0f,     -5.0f,     -5.0f,     -5.0f,     -3.0f},
     {     2.0f,      3.0f,      3.0f,      3.0f,      3.0f,      3.0f,      3.0f,      4.0f}},  // N=10 M=3
    {{    -2.0f,     -1.0f,     -2.0f,     -2.0f,     -2.0f,     -2.0f,     -2.0f,      0.0f},
     {     6.0f,      4.0f,      4.0f,      6.0f,      6.0f,      6.0f,      6.0f,      5.0f}},  // N=10 M=4
    // ---- slots 61 to 66
    {{     4.0f,      6.0f,      5.0f,      5.0f,      5.0f,      4.0f,      4.0f,      4.0f},
     {    -4.0f,     -4.0f,     -4.0f,     -4.0f,     -4.0f,     -4.0f,     -4.0f,     -6.0f}},  // N=10 M=5
    {{     4.0f,      4.0f,      4.0f,      3.0f,      3.0f,      3.0f,      3.0f,      1.0f},
     {     0.0f,      0.0f,     -1.0f,      0.0f,      0.0f,      0.0f,      0.0f,     -1.0f}},  // N=10 M=6
    {{     0.0f,      1.0f,      1.0f,      1.0f,      1.0f,      1.0f,      1.0f,      2.0f},
     {    -2.0f,     -1.0f,     -1.0f,     -1.0f,     -1.0f,     -2.0f,     -2.0f,     -3.0f}},  // N=10 M=7
    {{     2.0f,      0.0f,      0.0f,      2.0f,      2.0f,      3.0f,      3.0f,      4.0f},
     {     3.0f,      3.0f,      3.0f,      4.0f,      4.0f,      3.0f,      3.0f,      0.0f}},  // N=10 M=8
    {{     2.0f,      3.0f,      3.0f,      3.0f,      3.0f,      3.0f,      3.0f,      0.0f},
     {     0.0f,      1.0f,      1.0f,      0.0f,      0.0f,     -1.0f,     -1.0f,     -2.0f}},  // N=10 M=9
    {{     0.0f,     -1.0f,     -1.0f,      0.0f,      0.0f,      0.0f,      0.0f,     -1.0f},
     {    -6.0f,     -4.0f,     -5.0f,     -6.0f,     -6.0f,     -6.0f,     -6.0f,     -8.0f}},  // N=10 M=10
};

static constexpr igrf_sv_row igrf_sv2000[] = {
    // ---- slots 1 to 10
    {   0.0f,    0.0f},  // N=0 M=0
    {  14.6f,    0.0f},  // N=1 M=0
    {  10.7f,  -22.5f},  // N=1 M=1
    { -12.4f,    0.0f},  // N=2 M=0
    {   1.1f,  -20.6f},  // N=2 M=1
    {  -1.1f,   -9.6f},  // N=2 M=2
    {   0.7f,    0.0f},  // N=3 M=0
    {  -5.4f,    6.0f},  // N=3 M=1
    {   0.9f,   -0.1f},  // N=3 M=2
    {  -7.7f,  -14.2f},  // N=3 M=3
    // ---- slots 11 to 20
    {  -1.3f,    0.0f},  // N=4 M=0
    {   1.6f,    2.1f},  // N=4 M=1
    {  -7.3f,    1.3f},  // N=4 M=2
    {   2.9f,    5.0f},  // N=4 M=3
    {  -3.2f,    0.3f},  // N=4 M=4
    {   0.0f,    0.0f},  // N=5 M=0
    {  -0.7f,   -0.1f},  // N=5 M=1
    {  -2.1f,    0.6f},  // N=5 M=2
    {  -2.8f,    1.7f},  // N=5 M=3
    {  -0.8f,    1.9f},  // N=5 M=4
    // ---- slots 21 to 30
    {   2.5f,    0.1f},  // N=5 M=5
    {   1.0f,    0.0f},  // N=6 M=0
    {  -0.4f,   -0.2f},  // N=6 M=1
    {   0.9f,   -1.4f},  // N=6 M=2
    {   2.0f,    0.0f},  // N=6 M=3
    {  -0.6f,   -0.8f},  // N=6 M=4
    {  -0.3f,    0.0f},  // N=6 M=5
    {   1.2f,    0.9f},  // N=6 M=6
    {  -0.4f,    0.0f},  // N=7 M=0
    {  -0.4f,    1.1f},  // N=7 M=1
    // ---- slots 31 to 40
    {  -0.3f,    0.0f},  // N=7 M=2
    {   1.1f,    0.3f},  // N=7 M=3
    {   1.1f,   -0.1f},  // N=7 M=4
    {  -0.2f,   -0.6f},  // N=7 M=5
    {   0.6f,   -0.7f},  // N=7 M=6
    {  -0.9f,    0.2f},  // N=7 M=7
    {  -0.3f,    0.0f},  // N=8 M=0
    {   0.2f,    0.1f},  // N=8 M=1
    {  -0.3f,    0.0f},  // N=8 M=2
    {   0.4f,    0.0f},  // N=8 M=3
    // ---- slots 41 to 45
    {  -1.0f,    0.3f},  // N=8 M=4
    {   0.3f,    0.6f},  // N=8 M=5
    {  -0.5f,   -0.4f},  // N=8 M=6
    {  -0.7f,    0.3f},  // N=8 M=7
    {  -0.4f,    0.7f},  // N=8 M=8
};

static_assert(std::size(igrf_main) == 66, "degree 10 needs 66 slots");
static_assert(std::size(igrf_sv2000) == 45, "degree 8 needs 45 slots");

constexpr std::int32_t first_table_year = 1965;
constexpr std::int32_t last_table_year = 2000;   // last main-field table; the variation runs from it
constexpr std::int32_t last_valid_year = 2005;   // end of the secular variation
constexpr float days_per_year = 365.25f;
constexpr float years_per_table = 5.0f;
constexpr int sv_slots = 45;

constexpr char recalc_warning_format[] =
    "(//1X, '**** RECALC WARNS: YEAR IS OUT OF INTERVAL 1965-2005: IYEAR=',I4,         "
    "/,6X,'CALCULATIONS WILL BE DONE FOR IYEAR=',I4,/)";

}  // namespace

// Epoch quantities of the solar-magnetospheric frame family for one instant.
// Given:
//   iyear   year, four digits (1965 to 2005; other years are clamped to it with a warning)
//   iday    day of the year, 1 = 1 January (not checked)
//   ihour   hour of the day, UT
//   min     minute
//   isec    second
// Returned: (in the process-wide records)
//   epoch1  every member except ds3 and ba
//   epoch2  g, h (coefficients of the epoch, normalised for recursion) and rec
// Notes:
//   A year outside 1965-2005 writes the two-line warning on standard output and the computation
//   (the sun's position included) uses the nearest bound; day and time are used unchanged.
//   All of it in 32-bit arithmetic, in the order written; the sums are kept as they stand.
void recalc(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min, std::int32_t isec) {
    std::int32_t iy = iyear;
    if (iyear < first_table_year) {
        iy = first_table_year;
        rt::write_formatted(rt::unit_stdout, recalc_warning_format, {iyear, iy});
    } else if (iyear > last_valid_year) {
        iy = last_valid_year;
        rt::write_formatted(rt::unit_stdout, recalc_warning_format, {iyear, iy});
    }

    auto& g = epoch2.g;
    auto& h = epoch2.h;
    auto& rec = epoch2.rec;

    // Recursion coefficients (N^2 - M^2)/(4N^2 - 1); slot 1 is 0 divided by -1, kept as such.
    for (std::int32_t n = 1; n <= 11; ++n) {
        const std::int32_t n2 = (n * (n - 1)) / 2;
        for (std::int32_t m = 1; m <= n; ++m) {
            const std::int32_t mn = n2 + m;
            rec[mn - 1] = static_cast<float>((n - m) * (n + m - 2)) / static_cast<float>((2 * n - 1) * (2 * n - 3));
        }
    }

    // Coefficients of the epoch: linear between the tables, the secular variation after 2000.
    const float y = static_cast<float>(iy) + static_cast<float>(iday - 1) / days_per_year;
    if (iy < last_table_year) {
        const int e = (iy - first_table_year) / 5;
        const float year_e = static_cast<float>(first_table_year + 5 * e);
        const float f2 = (y - year_e) / years_per_table;
        const float f1 = 1.0f - f2;
        for (int k = 0; k < 66; ++k) {
            g[k] = f1 * igrf_main[k].g[e] + f2 * igrf_main[k].g[e + 1];
            h[k] = f1 * igrf_main[k].h[e] + f2 * igrf_main[k].h[e + 1];
        }
    } else {
        const float dt = y - static_cast<float>(last_table_year);
        for (int k = 0; k < 66; ++k) {
            const float g00 = igrf_main[k].g[n_epochs - 1];
            const float h00 = igrf_main[k].h[n_epochs - 1];
            if (k < sv_slots) {
                g[k] = g00 + igrf_sv2000[k].dg00 * dt;
                h[k] = h00 + igrf_sv2000[k].dh00 * dt;
            } else {
                g[k] = g00;
                h[k] = h00;
            }
        }
    }

    // Schmidt factors for the recursion; degree 1 keeps factor 1, slot 1 is left alone.
    float s = 1.0f;
    for (std::int32_t n = 2; n <= 11; ++n) {
        const std::int32_t mn = (n * (n - 1)) / 2 + 1;
        g[mn - 1] = g[mn - 1] * s;
        h[mn - 1] = h[mn - 1] * s;
        float p = s;
        for (std::int32_t m = 2; m <= n; ++m) {
            const float aa = (m == 2) ? 2.0f : 1.0f;
            p = p * std::sqrt(aa * static_cast<float>(n - m + 1) / static_cast<float>(n + m - 2));
            const std::int32_t mnn = mn + m - 1;
            g[mnn - 1] = g[mnn - 1] * p;
            h[mnn - 1] = h[mnn - 1] * p;
        }
        s = s * static_cast<float>(2 * n - 1) / static_cast<float>(n);
    }

    auto& e1 = epoch1;

    // Dipole axis in GEO.
    const float g10 = -g[1];
    const float g11 = g[2];
    const float h11 = h[2];
    const float sq = g11 * g11 + h11 * h11;
    const float sqq = std::sqrt(sq);
    const float sqr = std::sqrt(g10 * g10 + sq);
    e1.sl0 = -h11 / sqq;
    e1.cl0 = -g11 / sqq;
    e1.st0 = sqq / sqr;
    e1.ct0 = g10 / sqr;
    e1.stcl = e1.st0 * e1.cl0;
    e1.stsl = e1.st0 * e1.sl0;
    e1.ctsl = e1.ct0 * e1.sl0;
    e1.ctcl = e1.ct0 * e1.cl0;

    // Sun direction in GEI (the GSM and GSE x axis) and the sidereal time, for the clamped year.
    float gst = 0.0f, slong = 0.0f, srasn = 0.0f, sdec = 0.0f;
    sun(iy, iday, ihour, min, isec, gst, slong, srasn, sdec);
    const float s1 = std::cos(srasn) * std::cos(sdec);
    const float s2 = std::sin(srasn) * std::cos(sdec);
    const float s3 = std::sin(sdec);
    e1.cgst = std::cos(gst);
    e1.sgst = std::sin(gst);
    const float cgst = e1.cgst;
    const float sgst = e1.sgst;

    // Dipole axis in GEI; GSM y axis (dipole x sun, normalised) and z axis (sun x y).
    const float dip1 = e1.stcl * cgst - e1.stsl * sgst;
    const float dip2 = e1.stcl * sgst + e1.stsl * cgst;
    const float dip3 = e1.ct0;
    float y1 = dip2 * s3 - dip3 * s2;
    float y2 = dip3 * s1 - dip1 * s3;
    float y3 = dip1 * s2 - dip2 * s1;
    const float ynorm = std::sqrt(y1 * y1 + y2 * y2 + y3 * y3);
    y1 = y1 / ynorm;
    y2 = y2 / ynorm;
    y3 = y3 / ynorm;
    const float z1 = s2 * y3 - s3 * y2;
    const float z2 = s3 * y1 - s1 * y3;
    const float z3 = s1 * y2 - s2 * y1;

    // GSE axes in GEI and the angle between GSE and GSM about x.
    const float dj = static_cast<float>(365 * (iy - 1900) + (iy - 1901) / 4 + iday) - 0.5f +
                     static_cast<float>(ihour * 3600 + min * 60 + isec) / 86400.0f;
    const float t = dj / 36525.0f;
    const float obliq = (23.45229f - 0.0130125f * t) / 57.29578f;
    const float dz1 = 0.0f;
    const float dz2 = -std::sin(obliq);
    const float dz3 = std::cos(obliq);
    const float dy1 = dz2 * s3 - dz3 * s2;
    const float dy2 = dz3 * s1 - dz1 * s3;
    const float dy3 = dz1 * s2 - dz2 * s1;
    e1.chi = y1 * dy1 + y2 * dy2 + y3 * dy3;
    e1.shi = y1 * dz1 + y2 * dz2 + y3 * dz3;
    e1.hi = std::asin(e1.shi);

    // Dipole tilt.
    e1.sps = dip1 * s1 + dip2 * s2 + dip3 * s3;
    e1.cps = std::sqrt(1.0f - e1.sps * e1.sps);
    e1.psi = std::asin(e1.sps);

    // MAG to SM about their common z axis, and the magnetic local time of the sun.
    const float exmagx = e1.ct0 * (e1.cl0 * cgst - e1.sl0 * sgst);
    const float exmagy = e1.ct0 * (e1.cl0 * sgst + e1.sl0 * cgst);
    const float exmagz = -e1.st0;
    const float eymagx = -(e1.sl0 * cgst + e1.cl0 * sgst);
    const float eymagy = -(e1.sl0 * sgst - e1.cl0 * cgst);
    e1.cfi = y1 * eymagx + y2 * eymagy;
    e1.sfi = y1 * exmagx + y2 * exmagy + y3 * exmagz;
    e1.xmut = (std::atan2(e1.sfi, e1.cfi) + 3.1415927f) * 3.8197186f;

    // GEO to GSM: the GSM axes (sun, y, z) projected on the GEO axes.
    e1.a11 = s1 * cgst + s2 * sgst;
    e1.a12 = -s1 * sgst + s2 * cgst;
    e1.a13 = s3;
    e1.a21 = y1 * cgst + y2 * sgst;
    e1.a22 = -y1 * sgst + y2 * cgst;
    e1.a23 = y3;
    e1.a31 = z1 * cgst + z2 * sgst;
    e1.a32 = -z1 * sgst + z2 * cgst;
    e1.a33 = z3;
}

// Greenwich mean sidereal time and the sun's position for one instant.
// Given:
//   iyear   year, four digits (1901 to 2099)
//   iday    day of the year, 1 = 1 January
//   ihour   hour of the day, UT
//   min     minute
//   isec    second
// Returned:
//   gst     Greenwich mean sidereal time, radians (0 to 2 pi)
//   slong   ecliptic longitude of the sun, radians (0 to 2 pi)
//   srasn   right ascension of the sun, radians
//   sdec    declination of the sun, radians
// Notes:
//   A year outside 1901-2099 returns at once, no output written, no message.
//   The day count, the sidereal time and the mean anomaly are formed in 64-bit and rounded to
//   32-bit; t and the rest in 32-bit, as written (t is the 32-bit day count over 36525).
void sun(std::int32_t iyear, std::int32_t iday, std::int32_t ihour, std::int32_t min, std::int32_t isec, float& gst,
         float& slong, float& srasn, float& sdec) {
    constexpr double deg_per_rad_64 = 57.295779513;
    constexpr float deg_per_rad = 57.29578f;
    constexpr float two_pi = 6.2831853f;
    if (iyear < 1901 || iyear > 2099) return;

    const double fday = static_cast<double>(ihour * 3600 + min * 60 + isec) / 86400.0;
    const double dj = static_cast<double>(365 * (iyear - 1900) + (iyear - 1901) / 4 + iday) - 0.5 + fday;
    const float t = static_cast<float>(dj) / 36525.0f;
    const float vl = static_cast<float>(std::fmod(0.9856473354 * dj + 279.696678, 360.0));
    gst = static_cast<float>(std::fmod(0.9856473354 * dj + 279.690983 + 360.0 * fday + 180.0, 360.0) / deg_per_rad_64);
    const float g = static_cast<float>(std::fmod(0.985600267 * dj + 358.475845, 360.0) / deg_per_rad_64);

    float sl = ((1.91946f - 0.004789f * t) * std::sin(g) + vl + 0.020094f * std::sin(2.0f * g)) / deg_per_rad;
    if (sl > two_pi) {
        sl = sl - two_pi;
    } else if (sl < 0.0f) {
        sl = sl + two_pi;
    }
    slong = sl;

    const float obliq = (23.45229f - 0.0130125f * t) / deg_per_rad;
    const float sob = std::sin(obliq);
    const float slp = sl - 9.924e-5f;  // aberration
    const float sind = sob * std::sin(slp);
    const float cosd = std::sqrt(1.0f - sind * sind);
    const float sc = sind / cosd;
    sdec = std::atan(sc);
    srasn = 3.1415927f - std::atan2(std::cos(obliq) / sob * sc, -std::cos(slp) / cosd);
}

}  // namespace norvane
