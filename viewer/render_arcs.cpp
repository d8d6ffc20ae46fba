// Arc and ellipse rendering: solid untilted shapes through the graphics
// library's ellipse and arc, everything else as polylines whose vertices come
// from the cosine and vector-length tables (one arc tangent per vertex).
// Shapes far larger than the screen keep these rules: the library and the wide
// line clip in wide arithmetic. Only absurd sizes (float radii that overflow,
// boxes beyond 2^50 pixels) are drawn by sampling the curve near the area.
//
// The file in parts: the tables and the angles (the library's arc tangent,
// and a quicker one that gives the same quarter degrees); shapes beyond the
// library's range, sampled near the area; the reference rules (the centre's
// mapping, the library's shapes); the fast paths (polylines whose vertices
// all lie near the area, in int, one, four or eight vertices at a time;
// whole circles handed to the library in batches); one record
// (draw_arc_record: the reference walk of the polyline, and where the fast
// paths take over, giving the same points); the slices and draw_arcs.
//
// Operations: draw_arcs, angle_cos_sin, arc_vertex_quarters, arc_vertex_quarters4.
#include "viewer/render_arcs.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "display/gfx.h"
#include "platform/dos/dos_file.h"
#include "viewer/drawing_format.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// cos(i * 0.25 degrees), i = 0..360.
constexpr float COS_TABLE[361] = {
    1.0f, 0.999990463f, 0.999961913f, 0.999914348f, 0.99984771f, 0.999761999f, 0.999657333f,
    0.999533594f, 0.999390841f, 0.999229014f, 0.999048233f, 0.998848379f, 0.99862951f, 0.998391688f,
    0.998134792f, 0.997858942f, 0.997564077f, 0.997250199f, 0.996917307f, 0.996565521f, 0.99619472f,
    0.995804906f, 0.995396197f, 0.994968534f, 0.994521916f, 0.994056344f, 0.993571877f,
    0.993068457f, 0.992546141f, 0.992004931f, 0.991444886f, 0.990865886f, 0.990268052f,
    0.989651382f, 0.989015877f, 0.988361537f, 0.987688363f, 0.986996353f, 0.986285627f,
    0.985556066f, 0.98480773f, 0.984040678f, 0.98325491f, 0.982450426f, 0.981627166f, 0.980785251f,
    0.979924679f, 0.979045451f, 0.978147626f, 0.977231085f, 0.976296008f, 0.975342333f,
    0.974370062f, 0.973379254f, 0.972369909f, 0.971342087f, 0.970295727f, 0.96923089f, 0.968147635f,
    0.967045963f, 0.965925813f, 0.964787304f, 0.963630438f, 0.962455213f, 0.96126169f, 0.960049868f,
    0.958819747f, 0.957571387f, 0.956304729f, 0.955019951f, 0.953716934f, 0.952395797f, 0.95105654f,
    0.949699104f, 0.948323667f, 0.94693011f, 0.945518553f, 0.944088995f, 0.942641497f, 0.941175997f,
    0.939692616f, 0.938191354f, 0.936672211f, 0.935135186f, 0.933580399f, 0.932007849f,
    0.930417597f, 0.928809524f, 0.927183867f, 0.925540507f, 0.923879504f, 0.922200978f,
    0.920504868f, 0.918791234f, 0.917060077f, 0.915311456f, 0.91354543f, 0.911762059f, 0.909961283f,
    0.908143163f, 0.906307817f, 0.904455125f, 0.902585268f, 0.900698245f, 0.898794055f,
    0.896872759f, 0.894934356f, 0.892978966f, 0.891006529f, 0.889017165f, 0.887010813f,
    0.884987652f, 0.882947564f, 0.880890727f, 0.878817141f, 0.876726747f, 0.874619722f,
    0.872496009f, 0.870355725f, 0.868198812f, 0.866025388f, 0.863835514f, 0.861629188f,
    0.859406412f, 0.857167304f, 0.854911864f, 0.852640152f, 0.850352228f, 0.848048091f,
    0.845727801f, 0.843391418f, 0.841039002f, 0.838670552f, 0.836286128f, 0.833885849f,
    0.831469595f, 0.829037547f, 0.826589763f, 0.824126184f, 0.821646929f, 0.819152057f,
    0.816641569f, 0.814115524f, 0.811573982f, 0.809017003f, 0.806444585f, 0.80385685f, 0.801253796f,
    0.798635483f, 0.79600203f, 0.793353319f, 0.790689588f, 0.788010776f, 0.785316944f, 0.782608151f,
    0.779884458f, 0.777145982f, 0.774392664f, 0.771624565f, 0.768841803f, 0.766044438f, 0.76323247f,
    0.760405958f, 0.757564962f, 0.754709601f, 0.751839817f, 0.748955727f, 0.746057391f, 0.74314481f,
    0.740218103f, 0.737277329f, 0.734322488f, 0.7313537f, 0.728370965f, 0.725374401f, 0.722363949f,
    0.719339788f, 0.716301918f, 0.713250458f, 0.710185349f, 0.707106769f, 0.704014719f,
    0.700909257f, 0.697790444f, 0.694658399f, 0.691513062f, 0.688354552f, 0.685182989f,
    0.681998372f, 0.678800762f, 0.675590217f, 0.672366798f, 0.669130623f, 0.665881693f,
    0.662620068f, 0.659345806f, 0.656059027f, 0.652759731f, 0.649448037f, 0.646124005f,
    0.642787635f, 0.639438987f, 0.636078238f, 0.632705331f, 0.629320383f, 0.625923455f,
    0.622514665f, 0.619093955f, 0.615661502f, 0.612217307f, 0.60876143f, 0.605293989f, 0.601815045f,
    0.598324597f, 0.594822764f, 0.591309667f, 0.587785244f, 0.584249675f, 0.58070296f, 0.577145219f,
    0.57357645f, 0.569996774f, 0.56640625f, 0.562804937f, 0.559192896f, 0.555570245f, 0.551936984f,
    0.548293233f, 0.544639051f, 0.540974498f, 0.537299633f, 0.533614516f, 0.529919267f,
    0.526213944f, 0.522498548f, 0.518773258f, 0.515038073f, 0.511293113f, 0.507538378f,
    0.503773987f, 0.5f, 0.496216506f, 0.492423564f, 0.488621235f, 0.484809607f, 0.480988771f,
    0.477158755f, 0.473319679f, 0.469471574f, 0.465614527f, 0.4617486f, 0.457873911f, 0.453990489f,
    0.450098455f, 0.446197808f, 0.442288697f, 0.438371152f, 0.434445262f, 0.430511087f,
    0.426568747f, 0.42261827f, 0.418659747f, 0.414693236f, 0.410718858f, 0.406736642f, 0.402746677f,
    0.398749083f, 0.39474386f, 0.390731126f, 0.386710972f, 0.382683426f, 0.378648609f, 0.37460658f,
    0.370557427f, 0.366501212f, 0.362438053f, 0.35836795f, 0.354291052f, 0.350207388f, 0.346117049f,
    0.342020154f, 0.337916732f, 0.333806872f, 0.329690635f, 0.325568169f, 0.321439475f,
    0.317304671f, 0.313163817f, 0.309017003f, 0.304864287f, 0.300705791f, 0.296541572f, 0.29237169f,
    0.288196266f, 0.284015357f, 0.279829025f, 0.275637358f, 0.271440446f, 0.267238379f,
    0.263031214f, 0.258819044f, 0.254601955f, 0.250380009f, 0.246153295f, 0.241921902f,
    0.237685889f, 0.233445361f, 0.229200393f, 0.224951059f, 0.220697433f, 0.21643962f, 0.212177679f,
    0.207911685f, 0.203641757f, 0.19936794f, 0.195090324f, 0.190808997f, 0.186524034f, 0.182235524f,
    0.177943543f, 0.173648179f, 0.169349506f, 0.165047601f, 0.160742566f, 0.156434461f,
    0.152123392f, 0.147809416f, 0.143492624f, 0.139173105f, 0.134850934f, 0.130526185f,
    0.126198962f, 0.121869341f, 0.117537394f, 0.113203213f, 0.108866878f, 0.104528464f,
    0.100188062f, 0.0958457515f, 0.0915016159f, 0.0871557444f, 0.082808204f, 0.0784590989f,
    0.0741084889f, 0.0697564706f, 0.0654031262f, 0.0610485412f, 0.0566927865f, 0.0523359552f,
    0.0479781292f, 0.0436193869f, 0.0392598175f, 0.0348994955f, 0.0305385124f, 0.0261769481f,
    0.0218148846f, 0.0174524058f, 0.0130895954f, 0.00872653536f, 0.00436330913f, 0.0f,
};
// sqrt(1 + (i / 512)^2), i = 0..512.
constexpr float HYPOT_TABLE[513] = {
    1.0f, 1.00000191f, 1.00000763f, 1.00001717f, 1.00003052f, 1.00004768f, 1.00006866f, 1.00009346f,
    1.00012207f, 1.0001545f, 1.00019073f, 1.00023079f, 1.00027466f, 1.00032234f, 1.00037372f,
    1.00042903f, 1.00048816f, 1.0005511f, 1.00061774f, 1.00068831f, 1.0007627f, 1.00084078f,
    1.00092268f, 1.00100851f, 1.00109804f, 1.00119138f, 1.00128853f, 1.0013895f, 1.00149429f,
    1.00160277f, 1.00171518f, 1.00183129f, 1.00195122f, 1.00207496f, 1.00220251f, 1.00233376f,
    1.00246882f, 1.0026077f, 1.0027504f, 1.0028969f, 1.00304711f, 1.00320113f, 1.00335896f,
    1.00352049f, 1.00368583f, 1.00385499f, 1.00402784f, 1.00420451f, 1.00438488f, 1.00456905f,
    1.00475705f, 1.00494874f, 1.00514424f, 1.00534344f, 1.00554645f, 1.00575316f, 1.00596368f,
    1.0061779f, 1.00639582f, 1.00661755f, 1.00684309f, 1.00707221f, 1.00730515f, 1.00754178f,
    1.00778222f, 1.00802636f, 1.0082742f, 1.00852573f, 1.00878108f, 1.00904f, 1.00930274f,
    1.00956917f, 1.0098393f, 1.01011312f, 1.01039064f, 1.01067185f, 1.01095676f, 1.01124549f,
    1.01153779f, 1.01183379f, 1.01213348f, 1.01243675f, 1.01274383f, 1.01305449f, 1.01336884f,
    1.0136869f, 1.01400864f, 1.01433396f, 1.01466298f, 1.01499569f, 1.01533198f, 1.01567197f,
    1.01601553f, 1.01636279f, 1.01671362f, 1.01706815f, 1.01742625f, 1.01778805f, 1.01815343f,
    1.01852238f, 1.01889503f, 1.01927114f, 1.01965094f, 1.02003443f, 1.02042139f, 1.02081192f,
    1.02120614f, 1.02160382f, 1.0220052f, 1.02241015f, 1.02281857f, 1.02323055f, 1.02364624f,
    1.02406538f, 1.02448809f, 1.02491426f, 1.02534413f, 1.02577746f, 1.02621436f, 1.02665472f,
    1.02709866f, 1.02754605f, 1.02799702f, 1.02845156f, 1.02890956f, 1.02937102f, 1.02983594f,
    1.03030443f, 1.03077638f, 1.03125191f, 1.03173077f, 1.03221321f, 1.03269899f, 1.03318834f,
    1.03368115f, 1.03417742f, 1.03467703f, 1.03518021f, 1.03568673f, 1.03619683f, 1.03671026f,
    1.03722703f, 1.03774738f, 1.03827107f, 1.03879809f, 1.03932858f, 1.03986251f, 1.04039979f,
    1.04094052f, 1.04148459f, 1.042032f, 1.04258275f, 1.04313695f, 1.0436945f, 1.04425538f,
    1.04481959f, 1.04538727f, 1.04595816f, 1.04653239f, 1.04710996f, 1.04769087f, 1.04827511f,
    1.0488627f, 1.0494535f, 1.05004764f, 1.05064511f, 1.05124581f, 1.05184984f, 1.05245709f,
    1.05306768f, 1.05368149f, 1.05429864f, 1.054919f, 1.05554259f, 1.05616939f, 1.05679941f,
    1.05743277f, 1.05806935f, 1.05870903f, 1.05935204f, 1.05999815f, 1.06064761f, 1.06130016f,
    1.06195593f, 1.06261492f, 1.06327701f, 1.06394231f, 1.06461084f, 1.06528246f, 1.06595719f,
    1.06663513f, 1.06731629f, 1.06800044f, 1.0686878f, 1.06937826f, 1.07007194f, 1.07076859f,
    1.07146847f, 1.07217133f, 1.07287741f, 1.07358646f, 1.07429862f, 1.07501388f, 1.07573223f,
    1.07645369f, 1.07717812f, 1.07790565f, 1.07863617f, 1.07936978f, 1.08010638f, 1.08084607f,
    1.08158875f, 1.0823344f, 1.08308315f, 1.08383477f, 1.08458948f, 1.08534718f, 1.08610785f,
    1.0868715f, 1.08763814f, 1.08840775f, 1.08918023f, 1.08995581f, 1.09073424f, 1.09151554f,
    1.09229994f, 1.09308708f, 1.09387732f, 1.09467041f, 1.09546638f, 1.0962652f, 1.097067f,
    1.09787166f, 1.0986793f, 1.09948969f, 1.10030293f, 1.10111916f, 1.10193813f, 1.10276008f,
    1.10358477f, 1.10441232f, 1.10524273f, 1.10607588f, 1.1069119f, 1.10775077f, 1.10859239f,
    1.10943687f, 1.11028409f, 1.11113417f, 1.11198699f, 1.11284256f, 1.11370087f, 1.11456203f,
    1.11542594f, 1.11629248f, 1.11716187f, 1.11803401f, 1.11890876f, 1.11978638f, 1.12066662f,
    1.12154961f, 1.12243533f, 1.12332368f, 1.12421477f, 1.12510848f, 1.12600493f, 1.12690401f,
    1.12780583f, 1.12871027f, 1.12961733f, 1.13052702f, 1.13143945f, 1.13235438f, 1.13327205f,
    1.13419235f, 1.13511515f, 1.13604069f, 1.13696873f, 1.1378994f, 1.13883269f, 1.13976848f,
    1.1407069f, 1.14164793f, 1.14259148f, 1.14353764f, 1.14448631f, 1.14543748f, 1.14639115f,
    1.14734745f, 1.14830625f, 1.14926755f, 1.15023148f, 1.15119779f, 1.1521666f, 1.15313792f,
    1.15411174f, 1.15508807f, 1.15606689f, 1.15704811f, 1.15803182f, 1.15901804f, 1.16000664f,
    1.16099775f, 1.16199124f, 1.16298711f, 1.16398549f, 1.16498625f, 1.1659894f, 1.16699505f,
    1.16800308f, 1.16901338f, 1.17002618f, 1.17104137f, 1.17205894f, 1.17307878f, 1.17410111f,
    1.17512572f, 1.17615271f, 1.17718196f, 1.1782136f, 1.17924762f, 1.1802839f, 1.18132257f,
    1.18236351f, 1.18340683f, 1.18445241f, 1.18550026f, 1.18655038f, 1.18760276f, 1.18865752f,
    1.18971443f, 1.19077373f, 1.19183517f, 1.19289899f, 1.19396496f, 1.19503319f, 1.19610369f,
    1.19717646f, 1.19825137f, 1.19932854f, 1.20040786f, 1.20148945f, 1.20257318f, 1.20365918f,
    1.20474732f, 1.20583761f, 1.20693016f, 1.20802474f, 1.20912158f, 1.21022058f, 1.21132171f,
    1.21242511f, 1.21353054f, 1.21463811f, 1.21574771f, 1.21685958f, 1.21797347f, 1.21908951f,
    1.22020769f, 1.22132802f, 1.22245026f, 1.22357476f, 1.22470129f, 1.22582984f, 1.22696054f,
    1.22809327f, 1.22922802f, 1.23036492f, 1.23150373f, 1.23264468f, 1.23378766f, 1.23493266f,
    1.23607969f, 1.23722875f, 1.23837984f, 1.23953295f, 1.24068797f, 1.24184501f, 1.24300408f,
    1.24416518f, 1.24532819f, 1.24649322f, 1.24766016f, 1.24882913f, 1.25f, 1.2511729f, 1.25234771f,
    1.25352442f, 1.25470304f, 1.25588369f, 1.25706625f, 1.25825071f, 1.25943708f, 1.26062536f,
    1.26181555f, 1.26300752f, 1.26420152f, 1.26539743f, 1.26659513f, 1.26779473f, 1.26899624f,
    1.27019966f, 1.27140486f, 1.27261198f, 1.27382088f, 1.27503169f, 1.27624428f, 1.27745867f,
    1.27867496f, 1.27989316f, 1.28111303f, 1.2823348f, 1.28355837f, 1.28478372f, 1.28601086f,
    1.28723979f, 1.28847051f, 1.28970301f, 1.2909373f, 1.29217339f, 1.29341125f, 1.29465079f,
    1.29589224f, 1.29713523f, 1.29838014f, 1.29962671f, 1.30087507f, 1.30212522f, 1.30337691f,
    1.30463052f, 1.30588567f, 1.30714273f, 1.30840135f, 1.30966175f, 1.31092381f, 1.31218755f,
    1.31345296f, 1.31472003f, 1.3159889f, 1.31725943f, 1.31853151f, 1.31980538f, 1.3210808f,
    1.32235789f, 1.32363677f, 1.3249172f, 1.32619917f, 1.32748294f, 1.32876825f, 1.33005524f,
    1.33134377f, 1.33263397f, 1.33392572f, 1.33521914f, 1.33651423f, 1.33781075f, 1.33910894f,
    1.3404088f, 1.34171021f, 1.34301317f, 1.34431767f, 1.34562373f, 1.34693146f, 1.34824061f,
    1.34955144f, 1.35086381f, 1.35217762f, 1.35349309f, 1.35481f, 1.35612857f, 1.35744858f,
    1.35877013f, 1.36009324f, 1.36141777f, 1.36274385f, 1.36407149f, 1.36540067f, 1.36673129f,
    1.36806333f, 1.36939692f, 1.37073207f, 1.37206852f, 1.37340665f, 1.37474608f, 1.37608707f,
    1.3774296f, 1.37877345f, 1.38011885f, 1.38146567f, 1.38281393f, 1.38416362f, 1.38551474f,
    1.38686728f, 1.38822126f, 1.38957667f, 1.39093351f, 1.39229178f, 1.39365149f, 1.39501262f,
    1.39637506f, 1.39773905f, 1.39910424f, 1.40047097f, 1.40183902f, 1.40320849f, 1.4045794f,
    1.40595162f, 1.40732515f, 1.40870011f, 1.4100765f, 1.41145408f, 1.41283321f, 1.41421354f,
};

// atan(k / 16), k = 0..16, each the double nearest to it.
constexpr double ATAN_SIXTEENTHS[17] = {
    0.0,
    0.06241880999595735,
    0.12435499454676144,
    0.18534794999569476,
    0.24497866312686414,
    0.3028848683749714,
    0.35877067027057225,
    0.4124104415973873,
    0.4636476090008061,
    0.5123894603107377,
    0.5585993153435624,
    0.6022873461349642,
    0.6435011087932844,
    0.6823165548747481,
    0.7188299996216245,
    0.7531512809621944,
    0.7853981633974483,
};

constexpr int64_t DEGREE = 65536;                 // 1 degree in 16.16
constexpr int32_t QUARTERS_PER_TURN = 1440;
constexpr float DOT_RADIUS = 1.5f;
constexpr int FLATNESS_CIRCLE = 10000;
constexpr int FLATNESS_TOLERANCE = 100;
constexpr float SEGMENT_CONSTANT = 1833.4649448f;  // 5760 / pi
constexpr double RADIAN_TO_QUARTERS = 229.1831;     // 720 / pi
constexpr int SEGMENTS_MIN = 6, SEGMENTS_MAX = 48;
constexpr uint32_t ARCS_PER_CHUNK = 512;
constexpr uint32_t ARC_TEST_EVERY = 16;
constexpr uint16_t SOLID = 0xFFFF;
constexpr double PI = 3.14159265358979323846;
constexpr int HUGE_SEGMENTS_MAX = 4096;
constexpr double HUGE_SAGITTA = 0.25;              // pixels a chord may leave the curve
constexpr int RUN_POINTS = 64;                     // polyline points handed over at once
constexpr int SLICE_SHAPES = 32;                   // circles or dots of a slice handed over at once
// How far the quick arc tangent's quarter degrees may lie from those of the
// C library's atan2 (at most 1e-9, see vertex_quarters), with room to spare.
constexpr double QUARTERS_MARGIN = 1e-8;

namespace {

// trunc(double(f)) by the integer conversion where f fits 32 bits (a zero
// comes out +0 instead of -0, which no use of the result tells apart).
inline double trunc_float(float f) {
    return std::fabs(f) < 2147483648.0f ? double(int32_t(f)) : std::trunc(double(f));
}

// std::trunc(v) by the integer conversion where v fits 32 bits (a zero
// comes out +0, which no use of the result tells apart: each is converted to
// int, compared, or summed with a whole number that is not -0).
inline double trunc_int(double v) {
    return std::fabs(v) < 2147483648.0 ? double(int32_t(v)) : std::trunc(v);
}

// trunc(atan2(py, px) x 229.1831) as the C library's atan2 in double gives
// it. The arc tangent is taken from the nearest sixteenth of the ratio of the
// smaller to the larger magnitude and three terms of the series of what is
// left, z = (a - c b) / (b + c a) with |z| <= 0.0313 (c = k / 16 is within
// 1/32 of a / b even with the float ratio that chooses it): the series
// alternates, so the terms left out add at most |z|^7 / 7 < 4e-12 radians;
// the roundings of z, the sum and the turns to the octant add below 1e-15,
// the library's own atan2 (within a few units in the last place) as little.
// Scaled to quarter degrees that is below 1e-9; where the product lies
// within QUARTERS_MARGIN of a whole number (or an input is 0, infinite or
// not a number) the library's atan2 decides. ratio is the float quotient of
// the smaller magnitude by the larger (the vector-length look-up's too).
// lo and hi: the smaller and the larger magnitude, both above 0 and finite;
// false where the library decides.
inline bool quick_quarters(float px, float py, float lo, float hi, float ratio, int32_t* quarters) {
    const double a = lo, b = hi;
    const int k = int(ratio * 16.0f + 0.5f);
    const double c = k * 0.0625;
    const double z = (a - c * b) / (b + c * a), z2 = z * z;
    double r = ATAN_SIXTEENTHS[k] + z * (1.0 - z2 * (1.0 / 3.0 - z2 * 0.2));
    if (std::fabs(py) > std::fabs(px)) r = PI / 2.0 - r;
    if (px < 0.0f) r = PI - r;
    if (py < 0.0f) r = -r;
    const double w = r * RADIAN_TO_QUARTERS;
    *quarters = int32_t(w);
    return int32_t(w - QUARTERS_MARGIN) == int32_t(w + QUARTERS_MARGIN);
}

inline int32_t library_quarters(float px, float py) {
    return int32_t(std::atan2(double(py), double(px)) * RADIAN_TO_QUARTERS);
}

inline int32_t vertex_quarters(float px, float py, float ratio) {
    const float u = std::fabs(px), v = std::fabs(py);
    int32_t quarters;
    if (u > 0.0f && v > 0.0f && u <= FLT_MAX && v <= FLT_MAX &&
        quick_quarters(px, py, v < u ? v : u, v < u ? u : v, ratio, &quarters))
        return quarters;
    return library_quarters(px, py);
}

// The cosine and sine of each quarter degree 0..1440 (the angles cos_sin
// turns others into), from the quarter turn's table by its symmetries.
struct TurnCosSin {
    float cs[QUARTERS_PER_TURN + 1][2];
};
constexpr TurnCosSin make_turn_cos_sin() {
    TurnCosSin t{};
    for (int a = 0; a <= QUARTERS_PER_TURN; a++) {
        float c = 0.0f, s = 0.0f;
        if (a < 360) { c = COS_TABLE[a]; s = COS_TABLE[360 - a]; }
        else if (a < 720) { c = -COS_TABLE[720 - a]; s = COS_TABLE[a - 360]; }
        else if (a < 1080) { c = -COS_TABLE[a - 720]; s = -COS_TABLE[1080 - a]; }
        else { c = COS_TABLE[1440 - a]; s = -COS_TABLE[a - 1080]; }
        t.cs[a][0] = c;
        t.cs[a][1] = s;
    }
    return t;
}
constexpr TurnCosSin TURN_COS_SIN = make_turn_cos_sin();

// angle_cos_sin, inlined into the polyline's vertex loops: an angle 0..1440
// is its own entry of the whole turn's table, others are first turned into it.
inline void cos_sin(int32_t quarter_degrees, float* c, float* s) {
    int64_t a = quarter_degrees;
    if (uint32_t(quarter_degrees) > uint32_t(QUARTERS_PER_TURN)) {
        if (a < 0) a += QUARTERS_PER_TURN * ((QUARTERS_PER_TURN - 1 - a) / QUARTERS_PER_TURN);
        else a -= QUARTERS_PER_TURN * ((a - 1) / QUARTERS_PER_TURN);
    }
    *c = TURN_COS_SIN.cs[a][0];
    *s = TURN_COS_SIN.cs[a][1];
}

}  // namespace

void angle_cos_sin(int32_t quarter_degrees, float* c, float* s) { cos_sin(quarter_degrees, c, s); }

int32_t arc_vertex_quarters(float px, float py) {
    float u = std::fabs(px), v = std::fabs(py);
    return vertex_quarters(px, py, v < u ? v / u : u / v);
}

namespace {

// 16.16 degrees to quarter degrees, rounding toward minus infinity.
int32_t to_quarters(int64_t fixed) {
    int64_t q = fixed >= 0 ? fixed / 16384 : -((-fixed + 16383) / 16384);
    return int32_t(q);
}

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Two's-complement wrap of a 16.16 sum back into 32 bits, as the file's own
// arithmetic does it.
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

struct ArcShape {
    double cx, cy;        // centre on the screen (exact)
    double rx, ry;        // semi-axes in pixels
    int32_t a0, a1;       // quarter degrees
    int32_t tilt;         // quarter degrees
    uint16_t pattern;
};

// ---- Shapes beyond the library's range: the curve sampled near the area ----

// Draws the curve between parameter angles lo and hi (radians) with chords
// short enough to stay within a fraction of a pixel, each clipped to the area.
void draw_clipped_curve(const ScreenMap& m, const ArcShape& a, double lo, double hi) {
    double r = std::max(a.rx, a.ry);
    if (!(r > 0.0) || !(hi > lo)) return;
    double ct = std::cos(a.tilt * (PI / 720.0)), st = std::sin(a.tilt * (PI / 720.0));
    double dt = std::sqrt(8.0 * HUGE_SAGITTA / r);
    int n = int(std::min<double>(HUGE_SEGMENTS_MAX, std::ceil((hi - lo) / dt)));
    if (n < 1) n = 1;
    bool moved = false;
    int last_x = 0, last_y = 0;
    double px0 = 0.0, py0 = 0.0;
    for (int k = 0; k <= n; k++) {
        double t = lo + (hi - lo) * k / n;
        double ex = a.rx * std::cos(t), ey = a.ry * std::sin(t);
        double px = a.cx + ex * ct - ey * st, py = a.cy - (ex * st + ey * ct);
        double x1 = px0, y1 = py0, x2 = px, y2 = py;
        px0 = px;
        py0 = py;
        if (k == 0 || !clip_segment(m, &x1, &y1, &x2, &y2)) continue;
        int ix1 = int(x1), iy1 = int(y1), ix2 = int(x2), iy2 = int(y2);
        if (!moved || ix1 != last_x || iy1 != last_y) {
            gfx_set_line_style(a.pattern);
            gfx_move_to(ix1, iy1);
            moved = true;
        }
        gfx_line_to(ix2, iy2);
        last_x = ix2;
        last_y = iy2;
    }
}

// Shapes beyond what the graphics library takes: only the part of the curve
// that can reach the area is sampled.
void draw_huge_arc(const ScreenMap& m, const ArcShape& a) {
    if (!std::isfinite(a.cx) || !std::isfinite(a.cy) || !std::isfinite(a.rx) || !std::isfinite(a.ry))
        return;
    double t0 = a.a0 * (PI / 720.0), t1 = a.a1 * (PI / 720.0);
    const double left = -SCREEN_CLIP_MARGIN, right = m.width + SCREEN_CLIP_MARGIN;
    const double top = -SCREEN_CLIP_MARGIN, bottom = m.height + SCREEN_CLIP_MARGIN;
    bool centre_inside = a.cx >= left && a.cx <= right && a.cy >= top && a.cy <= bottom;
    if (centre_inside || !(a.rx > 0.0) || !(a.ry > 0.0)) {
        draw_clipped_curve(m, a, t0, t1);
        return;
    }
    // The clip rectangle in the ellipse's unit-circle frame is convex and
    // leaves out the centre, so it lies within the angles its corners span.
    double th = a.tilt * (PI / 720.0), ct = std::cos(th), st = std::sin(th);
    const double xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
    double ref = 0.0, dmin = 0.0, dmax = 0.0;
    for (int i = 0; i < 4; i++) {
        double px = xs[i] - a.cx, py = a.cy - ys[i];
        double phi = std::atan2((-px * st + py * ct) / a.ry, (px * ct + py * st) / a.rx);
        if (i == 0) {
            ref = phi;
            continue;
        }
        double d = std::remainder(phi - ref, 2.0 * PI);
        dmin = std::min(dmin, d);
        dmax = std::max(dmax, d);
    }
    // Spans are at most one turn, so the angle window meets [t0, t1] in at
    // most two places: its copy that ends first at or after t0, and the next.
    double w0 = ref + dmin, w1 = ref + dmax;
    double turns = std::ceil((t0 - w1) / (2.0 * PI));
    w0 += turns * 2.0 * PI;
    w1 += turns * 2.0 * PI;
    for (int copy = 0; copy < 2; copy++, w0 += 2.0 * PI, w1 += 2.0 * PI)
        draw_clipped_curve(m, a, std::max(w0, t0), std::min(w1, t1));
}

// ---- The reference rules: the centre's mapping and the library's shapes ----

// The entry trunc(512 x small / large) of the vector-length table, from
// the quotient small / large. Scaling by 512 after the division gives the
// same float (a power of two) and cannot overflow for the huge values a far
// shape has; NaN takes entry 0.
int hypot_index(float ratio) {
    float q = 512.0f * ratio;
    return q >= 0.0f && q <= 512.0f ? int(q) : 0;
}

// Scaled by the mapping's factor (the view's scale, or 1 at unit scale).
float scaled(const ScreenMap& m, float v) { return v * m.k; }
// A product taken in double, scaled and rounded once to float; beyond the
// float range it becomes infinite (the clipped path then takes it again).
float scaled_double(const ScreenMap& m, double v) {
    double d = v * double(m.k);
    if (!(std::fabs(d) <= double(std::numeric_limits<float>::max()))) return d < 0.0 ? -INFINITY : INFINITY;
    return float(d);
}

// Screen values the graphics library takes as they are, in int and in its
// wide operations (it clips in wide arithmetic, so a box far larger than the
// screen costs what shows of it).
constexpr double INT_LIMIT = 1073741824.0;        // 2^30
constexpr double WIDE_LIMIT = 1125899906842624.0;  // 2^50

// The centre's scaled coordinates as the mapping takes them: the float
// products, or where those land far off the area (where screen_xd takes the
// product in double), the products in double, so that a huge shape meets the
// lines drawn near it.
struct Centre {
    double x, y;       // scaled coordinates
    bool in_float;     // sums with the radii are taken in float
};

// The mapping takes the truncated float product itself where the position
// it gives lies in the safe band; the sum with the origin is then exact (a
// whole number within the band), and so is the difference back.
inline bool lands_in_band(double at, int extent) {
    return at >= -SCREEN_SAFE_BAND && at <= extent + SCREEN_SAFE_BAND;
}
// (The reference path takes the mapping's calls.)
inline double screen_x_of(const ScreenMap& m, float x) {
    double t = trunc_int(double(x * m.k)), at = m.ox + t;
    return !render_reference && lands_in_band(at, m.width) ? at : screen_xd(m, x);
}
inline double screen_y_of(const ScreenMap& m, float y) {
    double t = trunc_int(double(y * m.k)), at = m.oy - t;
    return !render_reference && lands_in_band(at, m.height) ? at : screen_yd(m, y);
}

Centre scaled_centre(const ScreenMap& m, float cx, float cy) {
    float fx = scaled(m, cx), fy = scaled(m, cy);
    double tx = trunc_int(double(fx)), ty = trunc_int(double(fy));
    const bool quick = !render_reference;
    if (((quick && lands_in_band(m.ox + tx, m.width)) || tx == screen_xd(m, cx) - m.ox) &&
        ((quick && lands_in_band(m.oy - ty, m.height)) || ty == m.oy - screen_yd(m, cy)))
        return Centre{fx, fy, true};
    return Centre{double(cx) * m.k, double(cy) * m.k, false};
}

double centre_plus(const Centre& c, double v, float r) { return c.in_float ? double(float(v) + r) : v + r; }

// A solid untilted shape through the graphics library: the ellipse of its box
// for equal angles, the arc between the two rays otherwise. A full turn between
// rays that coincide is the whole ellipse of the arc's box. False when a value
// lies beyond what the library takes.
bool draw_library_shape(const ScreenMap& m, const Centre& c, float rx, float ry, bool equal_angles,
                        bool full_turn, int32_t a0, int32_t a1) {
    double box[4];
    double rays[4] = {0.0, 0.0, 0.0, 0.0};
    if (equal_angles) {
        box[0] = m.ox + trunc_int(centre_plus(c, c.x, -rx)), box[1] = m.oy - trunc_int(centre_plus(c, c.y, -ry));
        box[2] = m.ox + trunc_int(centre_plus(c, c.x, rx)), box[3] = m.oy - trunc_int(centre_plus(c, c.y, ry));
    } else {
        double sx = m.ox + trunc_int(c.x), sy = m.oy - trunc_int(c.y);
        double rxi = trunc_int(double(rx)), ryi = trunc_int(double(ry));
        box[0] = sx - rxi, box[1] = sy - ryi, box[2] = sx + rxi, box[3] = sy + ryi;
        float c0, s0, c1, s1;
        angle_cos_sin(a0, &c0, &s0);
        angle_cos_sin(a1, &c1, &s1);
        rays[0] = sx + trunc_int(double(rx * c0)), rays[1] = sy - trunc_int(double(ry * s0));
        rays[2] = sx + trunc_int(double(rx * c1)), rays[3] = sy - trunc_int(double(ry * s1));
    }
    bool in_int = true;
    for (int i = 0; i < 4; i++) {
        if (!(std::fabs(box[i]) <= WIDE_LIMIT && std::fabs(rays[i]) <= WIDE_LIMIT)) return false;
        in_int = in_int && std::fabs(box[i]) <= INT_LIMIT && std::fabs(rays[i]) <= INT_LIMIT;
    }
    auto i64 = [](double v) { return int64_t(v); };
    if (equal_angles || full_turn) {
        if (in_int) gfx_ellipse(GFX_BORDER, int(box[0]), int(box[1]), int(box[2]), int(box[3]));
        else gfx_ellipse_wide(i64(box[0]), i64(box[1]), i64(box[2]), i64(box[3]));
    } else if (in_int) {
        gfx_arc(int(box[0]), int(box[1]), int(box[2]), int(box[3]), int(rays[0]), int(rays[1]), int(rays[2]),
                int(rays[3]));
    } else {
        gfx_arc_wide(i64(box[0]), i64(box[1]), i64(box[2]), i64(box[3]), i64(rays[0]), i64(rays[1]),
                     i64(rays[2]), i64(rays[3]));
    }
    return true;
}

// ---- Fast paths: polylines whose vertices all lie near the area ----

// Every vertex of a polyline lies within its larger radius times the largest
// vector length factor (below 1.5) of the centre; within the safe band there
// the vertices' offsets and sums with the centre are small whole numbers.
inline bool polyline_near(const ScreenMap& m, double sxd, double syd, float rx, float ry) {
    const double reach = 1.5 * double(std::max(std::fabs(rx), std::fabs(ry))) + 2.0;
    return sxd - reach >= -SCREEN_SAFE_BAND && sxd + reach <= m.width + SCREEN_SAFE_BAND &&
           syd - reach >= -SCREEN_SAFE_BAND && syd + reach <= m.height + SCREEN_SAFE_BAND;
}

// A vertex of a polyline whose vertices all lie near the area (the loop of
// draw_arc_record below, in int): the point at angle a into xy[0], xy[1].
inline void near_vertex(float rx, float ry, int32_t a, int32_t tq, int32_t cx, int32_t cy, int16_t* xy) {
    float c, s;
    cos_sin(a, &c, &s);
    const float px = rx * c, py = ry * s;
    const float u = std::fabs(px), v = std::fabs(py);
    const float lo = v < u ? v : u, hi = v < u ? u : v;
    // (vertex_quarters and the vector length of the loop below, for finite
    // values: with a zero magnitude the ratio is 0, or the length 0.)
    int32_t q;
    float d;
    if (lo > 0.0f) {
        const float ratio = lo / hi;
        if (!quick_quarters(px, py, lo, hi, ratio, &q)) q = library_quarters(px, py);
        d = hi * HYPOT_TABLE[int(512.0f * ratio)];
    } else {
        q = library_quarters(px, py);
        d = hi;
    }
    const int32_t theta = q + tq + (py < 0.0f ? QUARTERS_PER_TURN : 0);
    float c2, s2;
    cos_sin(theta, &c2, &s2);
    xy[0] = int16_t(cx + int32_t(d * c2));
    xy[1] = int16_t(cy - int32_t(d * s2));
}

#if defined(__SSE2__)
// vertex_quarters of four points at once: quick_quarters lane by lane (the
// vector double operations round as the scalar ones do) where both
// magnitudes are finite and at least the larger is above 0 (usable), the
// library's arc tangent in the other lanes and where the quick one does not
// decide. On an axis (the smaller magnitude 0, which scalar vertex_quarters
// leaves to the library) the series gives 0 and the turns make 0, pi / 2 or
// pi exactly, what the library's atan2 gives there, the sign taken from
// py's sign bit as the library takes it (-0 included). lo, hi: the smaller
// and larger magnitudes; ratio: lo / hi, 0 in the lanes not usable.
// Lanes outside wanted (bit i for lane i) whose value the quick arc tangent
// does not decide come out 0 (their points are left out).
inline __m128i quarters4(__m128 px, __m128 py, __m128 lo, __m128 hi, __m128 ratio, __m128 usable,
                         int wanted = 15) {
    const __m128 zero = _mm_setzero_ps();
    const __m128i k = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(ratio, _mm_set1_ps(16.0f)), _mm_set1_ps(0.5f)));
    alignas(16) int32_t ks[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ks), k);
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 u = _mm_and_ps(px, abs_mask), v = _mm_and_ps(py, abs_mask);
    const __m128 steep = _mm_cmpgt_ps(v, u), px_neg = _mm_cmplt_ps(px, zero);
    const __m128 py_neg = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(py), 31));   // the sign bit
    auto select = [](__m128d m, __m128d yes, __m128d no) {
        return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no));
    };
    __m128i quarters[2];
    int decided = 0;
    for (int h = 0; h < 2; h++) {
        // Lanes 2h and 2h + 1 in double.
        auto half = [h](__m128 x) { return _mm_castps_pd(h ? _mm_unpackhi_ps(x, x) : _mm_unpacklo_ps(x, x)); };
        const __m128d a = _mm_cvtps_pd(h ? _mm_movehl_ps(lo, lo) : lo);
        const __m128d b = _mm_cvtps_pd(h ? _mm_movehl_ps(hi, hi) : hi);
        const __m128d c = _mm_mul_pd(_mm_cvtepi32_pd(h ? _mm_srli_si128(k, 8) : k), _mm_set1_pd(0.0625));
        const __m128d z = _mm_div_pd(_mm_sub_pd(a, _mm_mul_pd(c, b)), _mm_add_pd(b, _mm_mul_pd(c, a)));
        const __m128d z2 = _mm_mul_pd(z, z);
        const __m128d series = _mm_mul_pd(
            z, _mm_sub_pd(_mm_set1_pd(1.0),
                          _mm_mul_pd(z2, _mm_sub_pd(_mm_set1_pd(1.0 / 3.0), _mm_mul_pd(z2, _mm_set1_pd(0.2))))));
        __m128d r = _mm_add_pd(_mm_setr_pd(ATAN_SIXTEENTHS[ks[2 * h]], ATAN_SIXTEENTHS[ks[2 * h + 1]]), series);
        r = select(half(steep), _mm_sub_pd(_mm_set1_pd(PI / 2.0), r), r);
        r = select(half(px_neg), _mm_sub_pd(_mm_set1_pd(PI), r), r);
        r = _mm_xor_pd(r, _mm_and_pd(half(py_neg), _mm_set1_pd(-0.0)));
        const __m128d w = _mm_mul_pd(r, _mm_set1_pd(RADIAN_TO_QUARTERS));
        const __m128i lower = _mm_cvttpd_epi32(_mm_sub_pd(w, _mm_set1_pd(QUARTERS_MARGIN)));
        const __m128i upper = _mm_cvttpd_epi32(_mm_add_pd(w, _mm_set1_pd(QUARTERS_MARGIN)));
        decided |= (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lower, upper))) & 3) << (2 * h);
        quarters[h] = _mm_cvttpd_epi32(w);
    }
    __m128i q = _mm_unpacklo_epi64(quarters[0], quarters[1]);
    const int quick = decided & _mm_movemask_ps(usable);
    if (quick != 15) {
        alignas(16) float pxs[4], pys[4];
        alignas(16) int32_t qs[4];
        _mm_store_ps(pxs, px);
        _mm_store_ps(pys, py);
        _mm_store_si128(reinterpret_cast<__m128i*>(qs), q);
        for (int i = 0; i < 4; i++)
            if (!((quick >> i) & 1)) qs[i] = (wanted >> i) & 1 ? library_quarters(pxs[i], pys[i]) : 0;
        q = _mm_load_si128(reinterpret_cast<const __m128i*>(qs));
    }
    return q;
}

// Angles of four lanes, each within a turn either side of 0..1440, as
// cos_sin turns them: one turn up or down.
inline __m128i turn_entries4(__m128i a) {
    const __m128i turn = _mm_set1_epi32(QUARTERS_PER_TURN);
    const __m128i below = _mm_cmplt_epi32(a, _mm_setzero_si128()), above = _mm_cmpgt_epi32(a, turn);
    return _mm_add_epi32(a, _mm_sub_epi32(_mm_and_si128(below, turn), _mm_and_si128(above, turn)));
}

// The cosines and sines of four table entries: each entry's pair by one
// load of eight bytes.
inline void turn_cos_sin4(__m128i entries, __m128* c, __m128* s) {
    alignas(16) int32_t e[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(e), entries);
    const float(*t)[2] = TURN_COS_SIN.cs;
    auto pair = [t](int32_t i) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(t[i]))); };
    const __m128 e01 = _mm_movelh_ps(pair(e[0]), pair(e[1])), e23 = _mm_movelh_ps(pair(e[2]), pair(e[3]));
    *c = _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0));
    *s = _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four vertices at angles a, a + step, a + 2 step, a + 3 step, each at most
// last (all within a turn either side of 0..1440, the tilt tq within half a
// turn of 0), as x0, y0 .. x3, y3: near_vertex lane by lane (a lane with a
// zero magnitude takes ratio 0, whose vector length entry is 1).
inline __m128i near_vertices4(float rx, float ry, int32_t a, int32_t step, int32_t last, int32_t tq, int32_t cx,
                              int32_t cy) {
    __m128 cs, sn;
    __m128i angles = _mm_add_epi32(_mm_set1_epi32(a), _mm_setr_epi32(0, step, 2 * step, 3 * step));
    const __m128i beyond = _mm_cmpgt_epi32(angles, _mm_set1_epi32(last));   // lanes left out
    angles = _mm_or_si128(_mm_andnot_si128(beyond, angles), _mm_and_si128(beyond, _mm_set1_epi32(last)));
    turn_cos_sin4(turn_entries4(angles), &cs, &sn);
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 px = _mm_mul_ps(_mm_set1_ps(rx), cs), py = _mm_mul_ps(_mm_set1_ps(ry), sn);
    const __m128 u = _mm_and_ps(px, abs_mask), v = _mm_and_ps(py, abs_mask);
    const __m128 lo = _mm_min_ps(v, u), hi = _mm_max_ps(v, u);   // v < u ? v : u, v < u ? u : v
    const __m128 pos = _mm_cmpgt_ps(lo, _mm_setzero_ps());
    const __m128 ratio = _mm_and_ps(_mm_div_ps(lo, hi), pos);
    alignas(16) int32_t idx[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_cvttps_epi32(_mm_mul_ps(ratio, _mm_set1_ps(512.0f))));
    const __m128i q = quarters4(px, py, lo, hi, ratio, _mm_cmpgt_ps(hi, _mm_setzero_ps()),
                                ~_mm_movemask_ps(_mm_castsi128_ps(beyond)) & 15);
    const __m128i theta = _mm_add_epi32(
        _mm_add_epi32(q, _mm_set1_epi32(tq)),
        _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(py, _mm_setzero_ps())), _mm_set1_epi32(QUARTERS_PER_TURN)));
    __m128 c2, s2;
    turn_cos_sin4(turn_entries4(theta), &c2, &s2);
    const __m128 d = _mm_mul_ps(
        hi, _mm_setr_ps(HYPOT_TABLE[idx[0]], HYPOT_TABLE[idx[1]], HYPOT_TABLE[idx[2]], HYPOT_TABLE[idx[3]]));
    const __m128i x = _mm_add_epi32(_mm_set1_epi32(cx), _mm_cvttps_epi32(_mm_mul_ps(d, c2)));
    const __m128i y = _mm_sub_epi32(_mm_set1_epi32(cy), _mm_cvttps_epi32(_mm_mul_ps(d, s2)));
    // Near the area the points fit 16 bits, so the saturating pack keeps them.
    return _mm_packs_epi32(_mm_unpacklo_epi32(x, y), _mm_unpackhi_epi32(x, y));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define ZEP_WIDE_VERTICES 1
// The same eight at a time on hosts with 256-bit integer and float lanes,
// chosen at run time (no fused multiply-add: each product and sum rounds
// on its own, as in the scalar arithmetic).
#define WIDE [[gnu::target("avx2")]]

// Table look-ups lane by lane (the masked form, every lane taken: the plain
// one starts from an undefined vector the compiler warns of).
WIDE inline __m256 gather8(const float* t, __m256i i, int scale_bytes) {
    const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    return scale_bytes == 8 ? _mm256_mask_i32gather_ps(_mm256_setzero_ps(), t, i, all, 8)
                            : _mm256_mask_i32gather_ps(_mm256_setzero_ps(), t, i, all, 4);
}
WIDE inline __m256d gather4(const double* t, __m128i i) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t, i, all, 8);
}

WIDE inline __m256i turn_entries8(__m256i a) {
    const __m256i turn = _mm256_set1_epi32(QUARTERS_PER_TURN);
    const __m256i below = _mm256_cmpgt_epi32(_mm256_setzero_si256(), a), above = _mm256_cmpgt_epi32(a, turn);
    return _mm256_add_epi32(a, _mm256_sub_epi32(_mm256_and_si256(below, turn), _mm256_and_si256(above, turn)));
}

WIDE inline void turn_cos_sin8(__m256i entries, __m256* c, __m256* s) {
    alignas(32) int32_t e[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(e), entries);
    const float(*t)[2] = TURN_COS_SIN.cs;
    auto pair = [t](int32_t i) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(t[i]))); };
    const __m256 e01_45 = _mm256_set_m128(_mm_movelh_ps(pair(e[4]), pair(e[5])), _mm_movelh_ps(pair(e[0]), pair(e[1])));
    const __m256 e23_67 = _mm256_set_m128(_mm_movelh_ps(pair(e[6]), pair(e[7])), _mm_movelh_ps(pair(e[2]), pair(e[3])));
    *c = _mm256_shuffle_ps(e01_45, e23_67, _MM_SHUFFLE(2, 0, 2, 0));
    *s = _mm256_shuffle_ps(e01_45, e23_67, _MM_SHUFFLE(3, 1, 3, 1));
}

// Lanes 4h..4h + 3 of a 32-bit mask, widened to 64-bit lanes.
WIDE inline __m256d wide_mask(__m256 m, int h) {
    const __m128i half = h ? _mm256_extracti128_si256(_mm256_castps_si256(m), 1)
                           : _mm256_castsi256_si128(_mm256_castps_si256(m));
    return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(half));
}

// quarters4 for eight points.
WIDE inline __m256i quarters8(__m256 px, __m256 py, __m256 lo, __m256 hi, __m256 ratio, __m256 usable,
                              int wanted) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256i k =
        _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(ratio, _mm256_set1_ps(16.0f)), _mm256_set1_ps(0.5f)));
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 u = _mm256_and_ps(px, abs_mask), v = _mm256_and_ps(py, abs_mask);
    const __m256 steep = _mm256_cmp_ps(v, u, _CMP_GT_OQ), px_neg = _mm256_cmp_ps(px, zero, _CMP_LT_OQ);
    const __m256 py_neg = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_castps_si256(py), 31));   // the sign bit
    __m128i quarters[2];
    int decided = 0;
    for (int h = 0; h < 2; h++) {
        const __m128i kh = h ? _mm256_extracti128_si256(k, 1) : _mm256_castsi256_si128(k);
        const __m256d a = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(lo, 1) : _mm256_castps256_ps128(lo));
        const __m256d b = _mm256_cvtps_pd(h ? _mm256_extractf128_ps(hi, 1) : _mm256_castps256_ps128(hi));
        const __m256d c = _mm256_mul_pd(_mm256_cvtepi32_pd(kh), _mm256_set1_pd(0.0625));
        const __m256d z =
            _mm256_div_pd(_mm256_sub_pd(a, _mm256_mul_pd(c, b)), _mm256_add_pd(b, _mm256_mul_pd(c, a)));
        const __m256d z2 = _mm256_mul_pd(z, z);
        const __m256d series = _mm256_mul_pd(
            z, _mm256_sub_pd(_mm256_set1_pd(1.0),
                             _mm256_mul_pd(z2, _mm256_sub_pd(_mm256_set1_pd(1.0 / 3.0),
                                                             _mm256_mul_pd(z2, _mm256_set1_pd(0.2))))));
        __m256d r = _mm256_add_pd(gather4(ATAN_SIXTEENTHS, kh), series);
        r = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(PI / 2.0), r), wide_mask(steep, h));
        r = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(PI), r), wide_mask(px_neg, h));
        r = _mm256_xor_pd(r, _mm256_and_pd(wide_mask(py_neg, h), _mm256_set1_pd(-0.0)));
        const __m256d w = _mm256_mul_pd(r, _mm256_set1_pd(RADIAN_TO_QUARTERS));
        const __m128i lower = _mm256_cvttpd_epi32(_mm256_sub_pd(w, _mm256_set1_pd(QUARTERS_MARGIN)));
        const __m128i upper = _mm256_cvttpd_epi32(_mm256_add_pd(w, _mm256_set1_pd(QUARTERS_MARGIN)));
        decided |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lower, upper))) << (4 * h);
        quarters[h] = _mm256_cvttpd_epi32(w);
    }
    __m256i q = _mm256_set_m128i(quarters[1], quarters[0]);
    const int quick = decided & _mm256_movemask_ps(usable);
    if (quick != 255) {
        alignas(32) float pxs[8], pys[8];
        alignas(32) int32_t qs[8];
        _mm256_store_ps(pxs, px);
        _mm256_store_ps(pys, py);
        _mm256_store_si256(reinterpret_cast<__m256i*>(qs), q);
        for (int i = 0; i < 8; i++)
            if (!((quick >> i) & 1)) qs[i] = (wanted >> i) & 1 ? library_quarters(pxs[i], pys[i]) : 0;
        q = _mm256_load_si256(reinterpret_cast<const __m256i*>(qs));
    }
    return q;
}

// near_vertices4 for eight vertices, a to a + 7 step (each at most last):
// x0, y0 .. x7, y7.
WIDE inline __m256i near_vertices8(float rx, float ry, int32_t a, int32_t step, int32_t last, int32_t tq, int32_t cx,
                                   int32_t cy) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i unclamped = _mm256_add_epi32(_mm256_set1_epi32(a), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
    const __m256i angles = _mm256_min_epi32(unclamped, _mm256_set1_epi32(last));
    const int wanted = ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(unclamped, _mm256_set1_epi32(last)))) & 255;
    __m256 cs, sn;
    turn_cos_sin8(turn_entries8(angles), &cs, &sn);
    const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 px = _mm256_mul_ps(_mm256_set1_ps(rx), cs), py = _mm256_mul_ps(_mm256_set1_ps(ry), sn);
    const __m256 u = _mm256_and_ps(px, abs_mask), v = _mm256_and_ps(py, abs_mask);
    const __m256 lo = _mm256_min_ps(v, u), hi = _mm256_max_ps(v, u);
    const __m256 pos = _mm256_cmp_ps(lo, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 ratio = _mm256_and_ps(_mm256_div_ps(lo, hi), pos);
    const __m256i idx = _mm256_cvttps_epi32(_mm256_mul_ps(ratio, _mm256_set1_ps(512.0f)));
    const __m256i q = quarters8(px, py, lo, hi, ratio, _mm256_cmp_ps(hi, _mm256_setzero_ps(), _CMP_GT_OQ), wanted);
    const __m256i theta = _mm256_add_epi32(
        _mm256_add_epi32(q, _mm256_set1_epi32(tq)),
        _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(py, _mm256_setzero_ps(), _CMP_LT_OQ)),
                         _mm256_set1_epi32(QUARTERS_PER_TURN)));
    __m256 c2, s2;
    turn_cos_sin8(turn_entries8(theta), &c2, &s2);
    const __m256 d = _mm256_mul_ps(hi, gather8(HYPOT_TABLE, idx, 4));
    const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(cx), _mm256_cvttps_epi32(_mm256_mul_ps(d, c2)));
    const __m256i y = _mm256_sub_epi32(_mm256_set1_epi32(cy), _mm256_cvttps_epi32(_mm256_mul_ps(d, s2)));
    // The pack works within each half: x0 y0 .. x3 y3, then x4 y4 .. x7 y7.
    return _mm256_packs_epi32(_mm256_unpacklo_epi32(x, y), _mm256_unpackhi_epi32(x, y));
}
#undef WIDE
#endif

// The polyline's runs of points: handed to the graphics layer RUN_POINTS
// at a time, each run starting at the last point of the one before. Where
// the vertices come in blocks the box of all of them so far goes along.
struct PointRun {
    int16_t xy[2 * (RUN_POINTS + 8)];   // room for a block of vertices past the run's end
    int count = 0;
    bool boxed = false;
    int box[4];                          // x_lo, y_lo, x_hi, y_hi when boxed
};
inline void hand_over(const PointRun& r) {
    if (r.boxed) gfx_polyline_within(r.xy, r.count, r.box[0], r.box[1], r.box[2], r.box[3]);
    else gfx_polyline(r.xy, r.count);
}
inline void hand_over_full(PointRun& r) {
    hand_over(r);
    r.xy[0] = r.xy[2 * r.count - 2], r.xy[1] = r.xy[2 * r.count - 1];
    r.count = 1;
}
inline void hand_over_last(const PointRun& r) {
    if (r.count >= 2) hand_over(r);
    else if (r.count == 1) gfx_move_to(r.xy[0], r.xy[1]);
}

// The points a block of LANES vertices adds to the run, i of n vertices
// taken (the block's lanes past the last vertex repeat that vertex and are
// left out).
template <int LANES>
inline int32_t block_take(const PointRun& run, int32_t i, int32_t n) {
    int32_t take = n - i < LANES ? n - i : LANES;
    return take < RUN_POINTS - run.count ? take : RUN_POINTS - run.count;
}

#if defined(__SSE2__)
// The box of the points in lo and hi (x, y, x, y, ... lane by lane: the
// smallest in lo, the largest in hi) into run.box.
inline void set_box(PointRun& run, __m128i lo, __m128i hi) {
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(2, 3, 0, 1)));
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
    const uint32_t l = uint32_t(_mm_cvtsi128_si32(lo)), h = uint32_t(_mm_cvtsi128_si32(hi));
    run.box[0] = int16_t(l), run.box[1] = int16_t(l >> 16), run.box[2] = int16_t(h), run.box[3] = int16_t(h >> 16);
    run.boxed = true;
}
#endif

#if defined(ZEP_WIDE_VERTICES)
// The polyline's n vertices from a0 by step, eight at a time.
[[gnu::target("avx2")]] void near_polyline8(PointRun& run, float rx, float ry, int32_t a0, int32_t step, int32_t n,
                                            int32_t tq, int32_t cx, int32_t cy) {
    const int32_t last = a0 + (n - 1) * step;
    __m256i lo = _mm256_set1_epi16(INT16_MAX), hi = _mm256_set1_epi16(INT16_MIN);
    __m128i lo4 = _mm_set1_epi16(INT16_MAX), hi4 = _mm_set1_epi16(INT16_MIN);
    for (int32_t i = 0; i < n;) {
        if (run.count == RUN_POINTS) {
            set_box(run, _mm_min_epi16(lo4, _mm_min_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1))),
                    _mm_max_epi16(hi4, _mm_max_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1))));
            hand_over_full(run);
        }
        if (n - i <= 4) {
            // The last few by four lanes.
            const __m128i xy = near_vertices4(rx, ry, a0 + i * step, step, last, tq, cx, cy);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(run.xy + 2 * run.count), xy);
            lo4 = _mm_min_epi16(lo4, xy), hi4 = _mm_max_epi16(hi4, xy);
            const int32_t take = block_take<4>(run, i, n);
            run.count += take;
            i += take;
            continue;
        }
        const __m256i xy = near_vertices8(rx, ry, a0 + i * step, step, last, tq, cx, cy);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run.xy + 2 * run.count), xy);
        lo = _mm256_min_epi16(lo, xy), hi = _mm256_max_epi16(hi, xy);
        const int32_t take = block_take<8>(run, i, n);
        run.count += take;
        i += take;
    }
    set_box(run, _mm_min_epi16(lo4, _mm_min_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1))),
            _mm_max_epi16(hi4, _mm_max_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1))));
}
const bool HOST_WIDE = gfx_host_wide_lanes();
#else
const bool HOST_WIDE = false;
#endif

}  // namespace

bool arc_wide_vectors = HOST_WIDE;

namespace {

// The polyline of an arc whose vertices all lie near the area: the vertices
// from a0 on by step, the chords between them handed to the graphics layer
// as runs of points.
void draw_near_polyline(double sxd, double syd, float rx, float ry, int32_t a0, int32_t a1, int32_t step,
                        int32_t tq, uint16_t pattern) {
    const int32_t cx = int32_t(sxd), cy = int32_t(syd);
    const int32_t end = a1 + (step >> 1);
    if (!(a0 < end)) return;
    const int32_t n = int32_t((int64_t(end) - 1 - a0) / step + 1);   // vertices a0, a0 + step, ... below end
    const int64_t last = int64_t(a0) + int64_t(n - 1) * step;
    PointRun run;
    gfx_set_line_style(pattern);
    // In blocks while the angles and the turned ones stay within a turn
    // either side of the table's.
    const bool blocks = tq >= -QUARTERS_PER_TURN / 2 && tq <= QUARTERS_PER_TURN / 2 && a0 >= -QUARTERS_PER_TURN &&
                        last <= 2 * QUARTERS_PER_TURN;
#if defined(ZEP_WIDE_VERTICES)
    if (blocks && arc_wide_vectors) {
        near_polyline8(run, rx, ry, a0, step, n, tq, cx, cy);
        hand_over_last(run);
        return;
    }
#endif
#if defined(__SSE2__)
    if (blocks) {
        __m128i lo = _mm_set1_epi16(INT16_MAX), hi = _mm_set1_epi16(INT16_MIN);
        for (int32_t i = 0; i < n;) {
            if (run.count == RUN_POINTS) {
                set_box(run, lo, hi);
                hand_over_full(run);
            }
            const __m128i xy = near_vertices4(rx, ry, a0 + i * step, step, int32_t(last), tq, cx, cy);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(run.xy + 2 * run.count), xy);
            lo = _mm_min_epi16(lo, xy), hi = _mm_max_epi16(hi, xy);
            const int32_t take = block_take<4>(run, i, n);
            run.count += take;
            i += take;
        }
        set_box(run, lo, hi);
        hand_over_last(run);
        return;
    }
#else
    (void)blocks;
#endif
    for (int32_t a = a0; a < end; a += step) {
        if (run.count == RUN_POINTS) hand_over_full(run);
        near_vertex(rx, ry, a, tq, cx, cy, run.xy + 2 * run.count);
        run.count++;
    }
    hand_over_last(run);
}

// ---- Fast path: whole circles to the library in batches ----

// A solid circle, not of dot size, whose whole outline the library's ellipse
// draws (equal angles, or a full turn), with its centre in the safe band by
// the float mapping and a box within SHAPE_BOX_LIMIT: the box and the pen
// that draw_arc_record would give gfx_ellipse, into *g. Only outside the
// reference path; false for every other record (nothing is drawn).
constexpr double SHAPE_BOX_LIMIT = 16384.0;
inline bool library_circle(const ScreenMap& m, const ArcRecord& r, GfxShape* g) {
    if (std::abs(int(r.flatness) - FLATNESS_CIRCLE) >= FLATNESS_TOLERANCE) return false;
    if (record_pattern(r.line_type) != SOLID) return false;
    // The angles folded with the tilt, as draw_arc_record takes them.
    int64_t start = wrap32(int64_t(r.start_angle) + r.tilt), end = wrap32(int64_t(r.end_angle) + r.tilt);
    if (start > 360 * DEGREE) start -= 360 * DEGREE;
    if (end > 360 * DEGREE) end -= 360 * DEGREE;
    const bool equal_angles = start == end;
    if (!equal_angles) {
        const int32_t a0 = to_quarters(start);
        int32_t a1 = to_quarters(start < end ? end : end + 360 * DEGREE);
        if (start > end && (start - end) % (360 * DEGREE) == 0) a1 = a0 + QUARTERS_PER_TURN;
        const int32_t span = a1 - a0;
        if (!(span > 0 && span % QUARTERS_PER_TURN == 0)) return false;
    }
    const float rad = scaled(m, r.radius);
    if (!(std::fabs(rad) < float(SHAPE_BOX_LIMIT))) return false;   // (not finite either)
    // scaled_centre's float case, as its quick test takes it.
    const float fx = scaled(m, r.cx), fy = scaled(m, r.cy);
    const double tx = trunc_int(double(fx)), ty = trunc_int(double(fy));
    if (!lands_in_band(m.ox + tx, m.width) || !lands_in_band(m.oy - ty, m.height)) return false;
    // draw_library_shape's box.
    double box[4];
    if (equal_angles) {
        box[0] = m.ox + trunc_int(double(fx - rad)), box[1] = m.oy - trunc_int(double(fy - rad));
        box[2] = m.ox + trunc_int(double(fx + rad)), box[3] = m.oy - trunc_int(double(fy + rad));
    } else {
        const double sx = m.ox + tx, sy = m.oy - ty, ri = trunc_int(double(rad));
        box[0] = sx - ri, box[1] = sy - ri, box[2] = sx + ri, box[3] = sy + ri;
    }
    for (double v : box)
        if (!(std::fabs(v) <= SHAPE_BOX_LIMIT)) return false;
    *g = GfxShape{int16_t(int(box[0])), int16_t(int(box[1])), int16_t(int(box[2])), int16_t(int(box[3])),
                  record_pen(r.colour)};
    return true;
}

// ---- One record: the reference walk, and where the fast paths take over ----

// An arc of dot size (its radius times the view's scale below DOT_RADIUS:
// the dot rule takes the view's scale also at unit scale): the screen
// position of its centre, false when that lies beyond the safe band.
inline bool is_dot_size(float s_scale, const ArcRecord& r) { return r.radius * s_scale < DOT_RADIUS; }
inline bool arc_dot(const ScreenMap& m, const ArcRecord& r, int* sx, int* sy) {
    const double x = screen_x_of(m, r.cx), y = screen_y_of(m, r.cy);
    if (!in_safe_band(m, x, y)) return false;
    *sx = int(x), *sy = int(y);
    return true;
}

// An arc that is not of dot size.
void draw_arc_record(const ScreenMap& m, float s_scale, const ArcRecord& r) {
    // Shape normalisation: near-circles and near-axis tilts fold the tilt
    // into the angles (axes swapped near 90 and 270 degrees).
    int flatness = r.flatness;
    int64_t tilt = r.tilt;
    int64_t start = r.start_angle, end = r.end_angle;
    // The ratio in double, as flatness x 0.0001 is: in float 2000 x 0.0001
    // comes out below 0.2 and a radius of 100 gives 19.99999 pixels.
    double ratio;
    bool fold = true;
    if (std::abs(flatness - FLATNESS_CIRCLE) < FLATNESS_TOLERANCE) {
        flatness = FLATNESS_CIRCLE;
        ratio = 1.0;
    } else if (distance(tilt, 0) < DEGREE || distance(tilt, 0) > 359 * DEGREE ||
               distance(tilt, 180 * DEGREE) < DEGREE) {
        ratio = flatness * 0.0001;
    } else if (distance(tilt, 90 * DEGREE) < DEGREE || distance(tilt, 270 * DEGREE) < DEGREE) {
        // A flat shape (flatness 0) turned upright keeps no width at all.
        ratio = flatness ? 10000.0 / flatness : INFINITY;
    } else {
        ratio = flatness * 0.0001;
        fold = false;
    }
    if (fold) {
        start = wrap32(start + tilt);
        end = wrap32(end + tilt);
        tilt = 0;
    }
    if (start > 360 * DEGREE) start -= 360 * DEGREE;
    if (end > 360 * DEGREE) end -= 360 * DEGREE;

    float rx, ry;
    if (flatness == FLATNESS_CIRCLE) rx = ry = scaled(m, r.radius);
    else if (ratio < 1.0) { rx = scaled(m, r.radius); ry = scaled_double(m, double(r.radius) * ratio); }
    else { rx = scaled_double(m, double(r.radius) / ratio); ry = scaled(m, r.radius); }

    int32_t a0 = to_quarters(start);
    int32_t a1 = to_quarters(start < end ? end : end + 360 * DEGREE);
    // Angles a whole number of turns apart are equal angles: a full turn, also
    // when the start lies the turn above the end (360 to 0).
    if (start > end && (start - end) % (360 * DEGREE) == 0) a1 = a0 + QUARTERS_PER_TURN;
    const int32_t span = a1 - a0;
    const bool full_turn = span > 0 && span % QUARTERS_PER_TURN == 0;
    uint16_t pattern = record_pattern(r.line_type);
    gfx_set_color(record_pen(r.colour));

    const Centre centre = scaled_centre(m, r.cx, r.cy);
    const double sxd = m.ox + (render_reference ? std::trunc(centre.x) : trunc_int(centre.x));
    const double syd = m.oy - (render_reference ? std::trunc(centre.y) : trunc_int(centre.y));
    const bool radii_finite = std::isfinite(rx) && std::isfinite(ry);
    if (radii_finite && pattern == SOLID && tilt == 0 &&
        draw_library_shape(m, centre, rx, ry, start == end, full_turn, a0, a1))
        return;
    if (!radii_finite || (pattern == SOLID && tilt == 0)) {
        // Beyond what the graphics library takes (or when the float radii
        // overflowed): the clipped walk along the curve, over what the other
        // paths would cover: the library's arc runs from ray to ray within one
        // turn, a polyline over more than a turn covers the whole curve.
        int32_t walk_end = span > QUARTERS_PER_TURN ? a0 + QUARTERS_PER_TURN : a1;
        if (pattern == SOLID && tilt == 0 && start != end && !full_turn)
            walk_end = a0 + ((span % QUARTERS_PER_TURN) + QUARTERS_PER_TURN) % QUARTERS_PER_TURN;
        double k = m.k;
        ArcShape a{m.ox + double(r.cx) * k, m.oy - double(r.cy) * k, double(rx), double(ry),
                   a0, walk_end, to_quarters(tilt), pattern};
        if (!radii_finite) {
            // Take the radii again in double.
            double rd = double(r.radius) * k;
            bool circle = flatness == FLATNESS_CIRCLE;
            a.rx = circle || ratio < 1.0 ? rd : rd / ratio;
            a.ry = circle || ratio >= 1.0 ? rd : rd * ratio;
        }
        draw_huge_arc(m, a);
        return;
    }

    // Polyline: one segment per 8 pixels of arc length, 6 to 48 of them.
    int32_t n = trunc_i32(float(span) * r.radius / (SEGMENT_CONSTANT / s_scale));
    int32_t step = n < SEGMENTS_MIN ? span / SEGMENTS_MIN : n > SEGMENTS_MAX ? span / SEGMENTS_MAX : span / n;
    if (step <= 0) step = 1;
    const int32_t tq = to_quarters(tilt);
    if (!render_reference && polyline_near(m, sxd, syd, rx, ry)) {
        draw_near_polyline(sxd, syd, rx, ry, a0, a1, step, tq, pattern);
        return;
    }
    bool first = true, last_near = false;
    double last_x = 0.0, last_y = 0.0;
    // The chords between vertices near the area go to the graphics layer
    // as runs of points (the lines gfx_move_to and gfx_line_to would draw),
    // handed over before a far chord and at the end.
    int16_t run[2 * RUN_POINTS];
    int run_count = 0;
    auto hand_over = [&] {
        if (run_count >= 2) gfx_polyline(run, run_count);
        run_count = 0;
    };
    for (int32_t a = a0; a < a1 + (step >> 1); a += step) {
        float c, s;
        cos_sin(a, &c, &s);
        float px = rx * c, py = ry * s;
        float u = std::fabs(px), v = std::fabs(py), d = 0.0f;
        const float ratio = v < u ? v / u : u / v;
        // The arc tangent in double, as the C library gives it: in float the
        // product lands on whole quarter degrees (45 degrees gives 180, not
        // 179.99998) and the vertex turns by a quarter degree.
        int32_t theta = (render_reference ? int32_t(std::atan2(double(py), double(px)) * RADIAN_TO_QUARTERS)
                                          : vertex_quarters(px, py, ratio)) +
                        tq + (py < 0.0f ? QUARTERS_PER_TURN : 0);
        float c2, s2;
        cos_sin(theta, &c2, &s2);
        if (v < u) d = u * HYPOT_TABLE[hypot_index(ratio)];
        else if (v > 0.0f) d = v * HYPOT_TABLE[hypot_index(ratio)];
        double vx, vy;
        if (render_reference) vx = sxd + std::trunc(double(d * c2)), vy = syd - std::trunc(double(d * s2));
        else vx = sxd + trunc_float(d * c2), vy = syd - trunc_float(d * s2);
        // Chords with an end far off the area (shapes far larger than the
        // screen) go to the wide line, so their visible parts land where
        // the mapping puts them.
        bool near = in_safe_band(m, vx, vy);
        if (first) {
            gfx_set_line_style(pattern);
            if (near) gfx_move_to(int(vx), int(vy));
        } else if (near && last_near && render_reference) {
            // The reference: every chord a line from the current position.
            gfx_move_to(int(last_x), int(last_y));
            gfx_line_to(int(vx), int(vy));
        } else if (near && last_near) {
            if (run_count == RUN_POINTS) hand_over();
            if (run_count == 0) {
                run[0] = int16_t(last_x), run[1] = int16_t(last_y);
                run_count = 1;
            }
            run[2 * run_count] = int16_t(vx), run[2 * run_count + 1] = int16_t(vy);
            run_count++;
        } else {
            hand_over();
            draw_far_segment(last_x, last_y, vx, vy);
        }
        first = false;
        last_near = near;
        last_x = vx;
        last_y = vy;
    }
    hand_over();
}

// ---- Slices ----

// On a band thread, whether the arc can put a dot in the band's rows: every
// dot of the shape lies within its scaled radius of the centre (the polyline
// vertices and the clipped path's chords too), so rows beyond that, with a
// margin for the truncations, are left to the other bands.
bool arc_meets_band(const ScreenMap& m, const ArcRecord& r) {
    double sy = m.oy - double(r.cy) * m.k, reach = double(r.radius) * m.k;
    if (reach < 0) reach = -reach;
    double margin = 4.0 + (std::fabs(double(r.cy) * m.k) + std::fabs(m.oy) + reach) * 2.5e-7;
    double lo = sy - reach - margin, hi = sy + reach + margin;
    if (!(lo <= hi)) return true;
    if (hi < double(INT_MIN) || lo > double(INT_MAX)) return false;
    return band_meets_rows(lo < double(INT_MIN) ? INT_MIN : int(lo), hi > double(INT_MAX) ? INT_MAX : int(hi));
}

void draw_arc_slice(const uint8_t* base, uint32_t first, uint32_t last) {
    const ScreenMap m = screen_map();
    const bool whole = band_meets_rows(INT_MIN, INT_MIN) && band_meets_rows(INT_MAX, INT_MAX);
    const float s_scale = view.view_scale;
    const float cx0 = view.cull_x_min, cx1 = view.cull_x_max, cy0 = view.cull_y_min, cy1 = view.cull_y_max;
    // In OR mode the order of the strokes does not change the picture, only
    // that of the dot rule's tests, which are made as the dots come: the
    // slice's library circles and the dots the rule keeps (the outline of a
    // box of one dot) go to the graphics layer at its end, each kind together.
    const bool gather = !render_reference && gfx_pen().mode == GFX_WM_OR;
    GfxShape shapes[SLICE_SHAPES], dots[SLICE_SHAPES];
    int n = 0, n_dots = 0;
    for (uint32_t pos = first; pos < last; pos++) {
        ArcRecord r = read_arc_record(base + pos * ARC_RECORD_SIZE);
        if (!whole && !arc_meets_band(m, r)) continue;
        if (!layer_visible[r.layer]) continue;
        if (!std::isfinite(r.cx) || !std::isfinite(r.cy) || !std::isfinite(r.radius)) continue;
        if (r.cx + r.radius < cx0 || r.cx - r.radius > cx1 || r.cy + r.radius < cy0 || r.cy - r.radius > cy1)
            continue;
        if (is_dot_size(s_scale, r)) {
            int sx, sy;
            if (!arc_dot(m, r, &sx, &sy)) continue;
            if (!gather) {
                plot_dot(sx, sy, r.colour);
                continue;
            }
            const int colour = dot_rule_colour(sx, sy, r.colour);
            if (colour < 0) continue;
            dots[n_dots++] = GfxShape{int16_t(sx), int16_t(sy), int16_t(sx), int16_t(sy), colour};
            if (n_dots == SLICE_SHAPES) {
                gfx_ellipses(dots, n_dots);
                n_dots = 0;
            }
            continue;
        }
        if (gather && library_circle(m, r, &shapes[n])) {
            if (++n == SLICE_SHAPES) {
                gfx_ellipses(shapes, n);
                n = 0;
            }
            continue;
        }
        draw_arc_record(m, s_scale, r);
    }
    gfx_ellipses(shapes, n);
    gfx_ellipses(dots, n_dots);
}

// For splitting the rows among the bands: an arc costs ARC_RECORD_COST in
// each band and a unit a dot of its outline.
constexpr float ARC_RECORD_COST = 60.0f;
constexpr double ARC_SPLIT_REACH_LIMIT = 1.0e6;

bool arc_cost(const uint8_t* p, const ScreenMap& m, int* row_first, int* row_last, float* record, float* dots) {
    ArcRecord r = read_arc_record(p);
    if (!layer_visible[r.layer] || !std::isfinite(r.cx) || !std::isfinite(r.cy) || !std::isfinite(r.radius))
        return false;
    const double k = m.k, reach = std::fabs(double(r.radius) * k);
    const double sx = m.ox + double(r.cx) * k, sy = m.oy - double(r.cy) * k;
    if (sx + reach < 0 || sx - reach > m.width || !(reach < ARC_SPLIT_REACH_LIMIT)) return false;
    if (!(sy + reach > -ARC_SPLIT_REACH_LIMIT && sy - reach < ARC_SPLIT_REACH_LIMIT)) return false;
    *row_first = int(std::floor(sy - reach));
    *row_last = int(std::ceil(sy + reach));
    const double most = 2.0 * (m.width + m.height), outline = 6.3 * reach;
    *record = ARC_RECORD_COST;
    *dots = float(outline < most ? outline : most);
    return true;
}

}  // namespace

int draw_arcs() {
    uint32_t count = drawing_header.arc_count;
    if (!section_start(count, ARC_RECORD_SIZE)) return 0;
    return walk_records(count, ARC_RECORD_SIZE, ARCS_PER_CHUNK, ARC_TEST_EVERY, BAND_ARCS, draw_arc_slice,
                        arc_cost);
}

void arc_vertex_quarters4(const float* px, const float* py, int32_t* quarters) {
#if defined(__SSE2__)
    const __m128 x = _mm_loadu_ps(px), y = _mm_loadu_ps(py);
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 u = _mm_and_ps(x, abs_mask), v = _mm_and_ps(y, abs_mask);
    const __m128 lo = _mm_min_ps(v, u), hi = _mm_max_ps(v, u);
    const __m128 usable = _mm_and_ps(_mm_cmpgt_ps(lo, _mm_setzero_ps()), _mm_cmple_ps(hi, _mm_set1_ps(FLT_MAX)));
    const __m128 ratio = _mm_and_ps(_mm_div_ps(lo, hi), usable);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(quarters), quarters4(x, y, lo, hi, ratio, usable));
#else
    for (int i = 0; i < 4; i++) quarters[i] = arc_vertex_quarters(px[i], py[i]);
#endif
}

