// The site table, the site status file and the engine's clocks, hooks and host settings.
#include "nexrad_engine.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

// Holds the radar site data and the small services the radar engine rests on: clocks, hook
// dispatch, host addresses, site lookup and the site status. A site is known by its position in
// the table below, and the place names, both status tables and the status file are read by that
// same position, so an entry inserted, removed or moved here has to be matched in all of them.
// Status data flows from UpdateNEXRADSiteStatus, which starts a task that downloads and caches the
// file, through ApplySiteStatusBytes, which fills one of two tables and then switches the shared
// index, to IsSiteOffline, which reads through that index. Clock, sleep and UI calls go to an
// installed function when there is one and otherwise to a built-in fallback.
const std::array<TNEXRADRadarSite, NEXRADRadarSiteCount> NEXRADRadarSites = {{
    {45.456f, -98.413f, "KABR", 1302},        {35.149723f, -106.82389f, "KABX", 5870},
    {36.98389f, -77.007225f, "KAKQ", 112},    {35.233334f, -101.70917f, "KAMA", 3587},
    {25.61111f, -80.41278f, "KAMX", 14},      {44.907223f, -84.71972f, "KAPX", 1464},
    {43.822777f, -91.19111f, "KARX", 1276},   {48.194443f, -122.495834f, "KATX", 494},
    {39.496113f, -121.63167f, "KBBX", 167},   {42.199722f, -75.984726f, "KBGM", 1606},
    {40.498333f, -124.29195f, "KBHX", 2402},  {46.770832f, -100.76056f, "KBIS", 1658},
    {45.85389f, -108.60667f, "KBLX", 3598},   {33.172222f, -86.76972f, "KBMX", 645},
    {41.955833f, -71.13695f, "KBOX", 118},    {25.916111f, -97.41889f, "KBRO", 23},
    {42.94889f, -78.736664f, "KBUF", 693},    {24.5975f, -81.70306f, "KBYX", 8},
    {33.948612f, -81.11833f, "KCAE", 231},    {46.039165f, -67.80639f, "KCBW", 746},
    {43.490555f, -116.23556f, "KCBX", 3061},  {40.923054f, -78.00361f, "KCCX", 2405},
    {41.413055f, -81.859726f, "KCLE", 763},   {32.655556f, -81.04222f, "KCLX", 97},
    {27.784166f, -97.51111f, "KCRP", 45},     {44.511112f, -73.16695f, "KCXX", 317},
    {41.151943f, -104.806114f, "KCYS", 6128}, {38.50111f, -121.67778f, "KDAX", 30},
    {37.760834f, -99.96889f, "KDDC", 2590},   {29.272778f, -100.280556f, "KDFX", 1131},
    {32.28f, -89.9844f, "KDGX", 610},         {39.946945f, -74.410835f, "KDIX", 149},
    {46.836945f, -92.209724f, "KDLH", 1428},  {41.73111f, -93.72278f, "KDMX", 981},
    {38.825554f, -75.43972f, "KDOX", 50},     {42.699722f, -83.471664f, "KDTX", 1072},
    {41.611668f, -90.58083f, "KDVN", 754},    {32.538334f, -99.25445f, "KDYX", 1517},
    {38.810276f, -94.26444f, "KEAX", 995},    {31.893612f, -110.63028f, "KEMX", 5205},
    {42.586388f, -74.06389f, "KENX", 1826},   {31.460556f, -85.45944f, "KEOX", 434},
    {31.873056f, -106.69806f, "KEPZ", 4104},  {35.70111f, -114.89139f, "KESX", 4867},
    {30.564444f, -85.92139f, "KEVX", 140},    {29.703888f, -98.028336f, "KEWX", 633},
    {35.09778f, -117.56084f, "KEYX", 2757},   {37.024445f, -80.27389f, "KFCX", 2868},
    {34.36222f, -98.97639f, "KFDR", 1267},    {34.635277f, -103.63f, "KFDX", 4650},
    {33.36361f, -84.565834f, "KFFC", 858},    {43.587776f, -96.72945f, "KFSD", 1430},
    {34.574444f, -111.19778f, "KFSX", 7417},  {39.786667f, -104.54583f, "KFTG", 5497},
    {32.573055f, -97.303055f, "KFWS", 683},   {48.20639f, -106.625f, "KGGW", 2276},
    {39.06222f, -108.21389f, "KGJX", 9991},   {39.366943f, -101.70028f, "KGLD", 3651},
    {44.498333f, -88.11139f, "KGRB", 682},    {30.721945f, -97.38306f, "KGRK", 538},
    {42.89389f, -85.54472f, "KGRR", 778},     {34.883335f, -82.22f, "KGSP", 940},
    {33.896667f, -88.32889f, "KGWX", 476},    {43.891388f, -70.256386f, "KGYX", 409},
    {30.519f, -90.407f, "KHDC", 43},          {33.07639f, -106.12278f, "KHDX", 4222},
    {29.471945f, -95.07917f, "KHGX", 18},     {36.314167f, -119.632225f, "KHNX", 243},
    {36.736668f, -87.285f, "KHPX", 576},      {34.918056f, -86.083336f, "KHTX", 1760},
    {37.654724f, -97.44278f, "KICT", 1335},   {37.59083f, -112.86222f, "KICX", 10600},
    {39.420277f, -83.82166f, "KILN", 1056},   {40.150555f, -89.336945f, "KILX", 582},
    {39.7075f, -86.28028f, "KIND", 790},      {36.175f, -95.56472f, "KINX", 668},
    {33.289165f, -111.67f, "KIWA", 1353},     {41.35889f, -85.7f, "KIWX", 960},
    {30.484722f, -81.70194f, "KJAX", 33},     {32.675278f, -83.35111f, "KJGX", 521},
    {37.59083f, -83.31306f, "KJKL", 1364},    {33.654167f, -101.81416f, "KLBB", 3259},
    {30.125278f, -93.215836f, "KLCH", 13},    {47.1168f, -124.1063f, "KLGX", 240},
    {41.95778f, -100.576385f, "KLNX", 2970},  {41.60472f, -88.084724f, "KLOT", 663},
    {40.739723f, -116.80278f, "KLRX", 6744},  {38.69889f, -90.68278f, "KLSX", 608},
    {33.989445f, -78.42889f, "KLTX", 64},     {37.975277f, -85.943886f, "KLVX", 719},
    {38.975277f, -77.477776f, "KLWX", 272},   {34.836388f, -92.26222f, "KLZK", 568},
    {31.943333f, -102.18916f, "KMAF", 2868},  {42.081112f, -122.717224f, "KMAX", 7513},
    {48.3925f, -100.865f, "KMBX", 1493},      {34.77611f, -76.876114f, "KMHX", 31},
    {42.967777f, -88.55055f, "KMKX", 958},    {28.113333f, -80.65417f, "KMLB", 35},
    {30.679445f, -88.23972f, "KMOB", 208},    {44.84889f, -93.56555f, "KMPX", 946},
    {46.531113f, -87.54833f, "KMQT", 1411},   {36.16861f, -83.401665f, "KMRX", 1337},
    {47.04111f, -113.98361f, "KMSX", 7855},   {41.26278f, -112.44778f, "KMTX", 6460},
    {37.155277f, -121.89833f, "KMUX", 3469},  {47.52778f, -97.325554f, "KMVX", 986},
    {32.536667f, -85.78972f, "KMXX", 400},    {32.918888f, -117.04195f, "KNKX", 955},
    {35.344723f, -89.87334f, "KNQA", 282},    {41.32028f, -96.36667f, "KOAX", 1148},
    {36.247223f, -86.5625f, "KOHX", 579},     {40.865555f, -72.86389f, "KOKX", 85},
    {47.68028f, -117.62666f, "KOTX", 2384},   {37.068333f, -88.77194f, "KPAH", 392},
    {40.531666f, -80.218056f, "KPBZ", 1185},  {45.690556f, -118.852776f, "KPDT", 1515},
    {31.155556f, -92.97583f, "KPOE", 408},    {38.459446f, -104.18139f, "KPUX", 5249},
    {35.665554f, -78.48972f, "KRAX", 348},    {39.754166f, -119.46222f, "KRGX", 8299},
    {43.066113f, -108.47722f, "KRIW", 5568},  {38.31111f, -81.72305f, "KRLX", 1080},
    {45.71472f, -122.96528f, "KRTX", 1572},   {43.105835f, -112.68611f, "KSFX", 4474},
    {37.23528f, -93.40056f, "KSGF", 1278},    {32.450832f, -93.84139f, "KSHV", 273},
    {31.37139f, -100.4925f, "KSJT", 1890},    {33.81778f, -117.63583f, "KSOX", 3027},
    {35.290554f, -94.361664f, "KSRX", 640},   {27.705555f, -82.401665f, "KTBW", 41},
    {47.45972f, -111.38528f, "KTFX", 3714},   {30.3975f, -84.32889f, "KTLH", 63},
    {35.333057f, -97.27778f, "KTLX", 1213},   {38.996944f, -96.2325f, "KTWX", 1367},
    {43.756f, -75.68f, "KTYX", 1959},         {44.125f, -102.82972f, "KUDX", 3016},
    {40.320835f, -98.44195f, "KUEX", 1976},   {30.8799f, -83.0f, "KVAX", 173},
    {34.838055f, -120.39694f, "KVBX", 1223},  {36.740833f, -98.12778f, "KVNX", 1210},
    {34.411667f, -119.17944f, "KVTX", 2726},  {38.2604f, -87.7245f, "KVWX", 510},
    {32.495277f, -114.65667f, "KYUX", 174},   {60.791943f, -161.87639f, "PABC", 162},
    {56.85278f, -135.52916f, "PACG", 209},    {64.51139f, -165.295f, "PAEC", 54},
    {60.725834f, -151.3514f, "PAHG", 242},    {59.461388f, -146.30305f, "PAIH", 67},
    {58.679443f, -156.62944f, "PAKC", 63},    {65.035f, -147.50166f, "PAPD", 2593},
    {13.45f, 144.81139f, "PGUA", 264},        {21.894167f, -159.55222f, "PHKI", 179},
    {20.125f, -155.778f, "PHKM", 3812},       {21.132778f, -157.18f, "PHMO", 1363},
    {19.095f, -155.5689f, "PHWA", 1380},      {18.115555f, -66.07806f, "TJUA", 2794},
    {38.695f, -76.845f, "TADW", 344},         {33.647f, -84.262f, "TATL", 1073},
    {35.98f, -86.662f, "TBNA", 817},          {42.158f, -70.933f, "TBOS", 262},
    {39.09f, -76.63f, "TBWI", 341},           {35.337f, -80.885f, "TCLT", 869},
    {40.006f, -82.715f, "TCMH", 1145},        {38.898f, -84.58f, "TCVG", 1050},
    {32.926f, -96.968f, "TDAL", 620},         {40.022f, -84.123f, "TDAY", 1017},
    {38.759f, -76.962f, "TDCA", 344},         {39.728f, -104.526f, "TDEN", 5699},
    {33.065f, -96.918f, "TDFW", 584},         {42.111f, -83.515f, "TDTW", 771},
    {40.593f, -74.27f, "TEWR", 135},          {26.143f, -80.344f, "TFLL", 118},
    {29.516f, -95.242f, "THOU", 115},         {39.084f, -77.529f, "TIAD", 472},
    {30.065f, -95.567f, "TIAH", 253},         {37.507f, -97.437f, "TICH", 1348},
    {39.637f, -86.436f, "TIDS", 846},         {40.589f, -73.881f, "TJFK", 112},
    {36.144f, -115.007f, "TLAS", 2057},       {41.29f, -82.008f, "TLVE", 928},
    {39.498f, -94.742f, "TMCI", 1089},        {28.344f, -81.326f, "TMCO", 167},
    {41.651f, -87.73f, "TMDW", 761},          {34.896f, -89.993f, "TMEM", 482},
    {25.758f, -80.491f, "TMIA", 125},         {42.819f, -88.046f, "TMKE", 932},
    {44.871f, -92.933f, "TMSP", 1119},        {30.022f, -90.403f, "TMSY", 98},
    {35.276f, -97.51f, "TOKC", 1306},         {41.797f, -87.858f, "TORD", 741},
    {26.688f, -80.273f, "TPBI", 131},         {39.949f, -75.069f, "TPHL", 151},
    {33.421f, -112.163f, "TPHX", 1086},       {40.501f, -80.486f, "TPIT", 1385},
    {36.002f, -78.697f, "TRDU", 512},         {38.046f, -85.61f, "TSDF", 728},
    {18.474f, -66.179f, "TSJU", 154},         {40.967f, -111.93f, "TSLC", 4295},
    {38.805f, -90.489f, "TSTL", 646},         {27.86f, -82.518f, "TTPA", 92},
    {36.071f, -95.827f, "TTUL", 820},         {35.90361f, 126.61583f, "RKJK", 994},
    {37.207653f, 127.285614f, "RKSG", 98},    {26.307796f, 127.90342f, "RODN", 98},
}};

// Entry i names the place of NEXRADRadarSites[i]: entry 0, "Aberdeen, SD", belongs to KABR. The
// compiler rejects too many entries but not too few; a short list would end in null pointers.
// Places repeat ("Atlanta, GA" stands for both KFFC and TATL), so a place cannot serve as a key
// for a site.
const std::array<const char *, NEXRADRadarSiteCount> NEXRADRadarSitePlaces = {
    "Aberdeen, SD",
    "Albuquerque, NM",
    "Norfolk/Richmond, VA",
    "Amarillo, TX",
    "Miami, FL",
    "Gaylord, MI",
    "La Crosse, WI",
    "Seattle/Tacoma, WA",
    "Beale AFB, CA",
    "Binghamton, NY",
    "Eureka, CA",
    "Bismarck, ND",
    "Billings, MT",
    "Birmingham, AL",
    "Boston, MA",
    "Brownsville, TX",
    "Buffalo, NY",
    "Key West, FL",
    "Columbia, SC",
    "Houlton, ME",
    "Boise, ID",
    "State College, PA",
    "Cleveland, OH",
    "Charleston, SC",
    "Corpus Christi, TX",
    "Burlington, VT",
    "Cheyenne, WY",
    "Sacramento, CA",
    "Dodge City, KS",
    "Laughlin AFB, TX",
    "Jackson, MS",
    "Philadelphia, PA",
    "Duluth, MN",
    "Des Moines, IA",
    "Dover AFB, DE",
    "Detroit, MI",
    "Davenport, IA",
    "Dyess AFB, TX",
    "Kansas City, MO",
    "Tucson, AZ",
    "Albany, NY",
    "Fort Rucker, AL",
    "El Paso, TX",
    "Las Vegas, NV",
    "Eglin AFB, FL",
    "Austin/San Antonio, TX",
    "Edwards AFB, CA",
    "Roanoke, VA",
    "Altus AFB, OK",
    "Cannon AFB, NM",
    "Atlanta, GA",
    "Sioux Falls, SD",
    "Flagstaff, AZ",
    "Denver, CO",
    "Dallas/Ft. Worth, TX",
    "Glasgow, MT",
    "Grand Junction, Co",
    "Goodland, KS",
    "Green Bay, WI",
    "Fort Hood, TX",
    "Grand Rapids, MI",
    "Greer, SC",
    "Columbus AFB, MS",
    "Portland, ME",
    "Hammond, LA",
    "Holloman AFB, NM",
    "Houston/Galveston, TX",
    "San Joaquin Valley, CA",
    "Fort Campbell, KY",
    "Huntsville, AL",
    "Wichita, KS",
    "Cedar City, UT",
    "Cincinnati, OH",
    "Lincoln, IL",
    "Indianapolis, IN",
    "Tulsa, OK",
    "Phoenix, AZ",
    "Fort Wayne, IN",
    "Jacksonville, FL",
    "Robins AFB, GA",
    "Jackson, KY",
    "Lubbock, TX",
    "Lake Charles, LA",
    "Langley Hill, WA",
    "North Platte, NE",
    "Chicago, IL",
    "Elko, NV",
    "Saint Louis, MO",
    "Wilmington, NC",
    "Louisville, KY",
    "Sterling, VA",
    "Little Rock, AR",
    "Midland/Odessa, TX",
    "Medford, OR",
    "Minot AFB, ND",
    "Morehead City, NC",
    "Milwaukee, WI",
    "Melbourne, FL",
    "Mobile, AL",
    "Minneapolis/St. P., MN",
    "Marquette, MI",
    "Knoxville/Tri-Cities, TN",
    "Missoula, MT",
    "Salt Lake City, UT",
    "San Francisco, CA",
    "Grand Forks, ND",
    "Maxwell AFB, AL",
    "San Diego, CA",
    "Memphis, TN",
    "Omaha, NE",
    "Nashville, TN",
    "New York City, NY",
    "Spokane, WA",
    "Paducah, KY",
    "Pittsburgh, PA",
    "Pendleton, OR",
    "Fort Polk, LA",
    "Pueblo, CO",
    "Raleigh/Durham, NC",
    "Reno, NV",
    "Riverton, WY",
    "Charleston, WV",
    "Portland, OR",
    "Pocatello, ID",
    "Springfield, MO",
    "Shreveport, LA",
    "San Angelo, TX",
    "Santa Ana Mountains, CA",
    "Fort Smith, AR",
    "Tampa, FL",
    "Great Falls, MT",
    "Tallahassee, FL",
    "Oklahoma City, OK",
    "Topeka, KS",
    "Montague, NY",
    "Rapid City, SD",
    "Hastings, NE",
    "Moody AFB, GA",
    "Vandenberg AFB, CA",
    "Vance AFB, OK",
    "Los Angeles, CA",
    "Evansville, IN",
    "Yuma, AZ",
    "Bethel, AK",
    "Sitka, AK",
    "Nome, AK",
    "Anchorage, AK",
    "Middleton Island, AK",
    "King Salmon, AK",
    "Fairbanks, AK",
    "Anderson AFB, GU",
    "South Kauai, HI",
    "Kamuela, HI",
    "Molokai, HI",
    "South Shore, HI",
    "San Juan, PR",
    "Andrews AFB, MD",
    "Atlanta, GA",
    "Nashville, TN",
    "Boston, MA",
    "Baltimore/Wash, MD",
    "Charlotte, NC",
    "Columbus, OH",
    "Cincinnati, OH",
    "Dallas Love Field, TX",
    "Dayton, OH",
    "Washington National, MD",
    "Denver, CO",
    "Dallas/Ft Worth, TX",
    "Detroit, MI",
    "Newark, NJ",
    "Fort Lauderdale, FL",
    "Houston Hobby, TX",
    "Dulles, VA",
    "Houston Itnl., TX",
    "Wichita, KS",
    "Indianapolis, IN",
    "New York City, NY",
    "Las Vegas, NV",
    "Cleveland, OH",
    "Kansas City, MO",
    "Orlando Itnl., FL",
    "Chicago Midway, IL",
    "Memphis, TN",
    "Miami, FL",
    "Milwaukee, WI",
    "Minneapolis, MN",
    "New Orleans, LA",
    "Oklahoma City, OK",
    "Chicago O''Hare, IL",
    "West Palm Beach, FL",
    "Philadelphia, PA",
    "Phoenix, AZ",
    "Pittsburgh, PA",
    "Raleigh Durham, NC",
    "Louisville, KY",
    "San Juan, PR",
    "Salt Lake City, UT",
    "St Louis, MO",
    "Tampa Bay, FL",
    "Tulsa, OK",
    "Kunsan, KO",
    "Camp Humphreys, KO",
    "Kadena, JP",
};

// The elements are atomic because the status task writes them while other threads may read. They
// start at 0, which as a Unix time is 1970 and would look like a very old volume; the index of -1
// below keeps readers away from these starting values.
std::array<std::array<std::atomic<int32_t>, NEXRADRadarSiteCount>, 2> NEXRADSiteStatus{};
std::atomic<int32_t> NEXRADSiteStatusIdx{-1};
std::atomic<uint32_t> NEXRADSiteStatusLastCheck{0};

namespace {
// Guards the StatusTask pointer only. It is held for the moment of a copy or an assignment, not
// while the task runs, so asking for the task does not wait for a download.
std::mutex StatusTaskLock;
std::shared_ptr<platform::os::TTask> StatusTask;
} // namespace

namespace nexrad_engine {

// ---- Clocks ----

TEngineClock EngineClock;

// The value is only meaningful as a difference from another one, because 32 bits of milliseconds
// wrap after about 49.7 days. Unsigned subtraction survives the wrap: from 4294967290 to 10 is 16
// ms.
uint32_t FrameClock() {
    if (EngineClock.FrameClock)
        return EngineClock.FrameClock();
    using namespace std::chrono;
    // The steady clock is used because it does not jump when the system time is changed. The cast
    // keeps the low 32 bits, which is the same wrapping that callers already have to allow for.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The hook is looked up on every call, so a clock installed later takes effect at once; with none
// installed the global function answers.
TDateTime NowUTCTime() {
    return core::ProductClock.NowUTC ? core::ProductClock.NowUTC() : ::NowUTC();
}
// Chosen separately from the UTC clock. A test that replaces only one of the two gets the real
// time from the other, so both should be set together to stay consistent.
TDateTime NowLocalTime() {
    return core::ProductClock.NowLocal ? core::ProductClock.NowLocal() : ::NowLocal();
}

// Blocks the calling thread for real only when no replacement is set; a fake clock can advance its
// own time here instead, so that waiting code runs without delay.
void Sleep(uint32_t milliseconds) {
    if (core::ProductClock.Sleep)
        core::ProductClock.Sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- Hooks ----

TEngineHooks Hooks;

// Assigning a fresh structure empties every hook in one step, including any added to TEngineHooks
// later. No lock is taken, so no other thread may be calling a hook meanwhile.
void ResetHooks() {
    Hooks = TEngineHooks();
}

void RunOnUIThread(const std::function<void()> &fn, bool blocking) {
    // Once the program is closing, fn is dropped, even for a blocking call. Callers must not count
    // on fn having run when this returns, for example to fill a variable it captured.
    if (ApplicationClosing)
        return;
    // Tested here because an empty hook must still run fn, not skip it. Run inline, fn has
    // finished by the time this returns, so `blocking` makes no difference in that case.
    if (Hooks.RunOnUIThread)
        Hooks.RunOnUIThread(fn, blocking);
    else
        fn();
}

// Unlike RunOnUIThread this has no test of ApplicationClosing and no fallback action; without a
// hook there is no timer to switch on.
void EnableFrameTimer(TFrameTimer timer) {
    core::CallHook(Hooks.EnableFrameTimer, timer);
}

// ---- Hosts ----

namespace {
// Prepares an address to which an object key is appended directly. Only a missing slash is added;
// several slashes at the end stay as they are.
std::string WithSlash(std::string base) {
    base = core::TrimBlanks(base);
    // An empty setting stays empty and does not become "/". The test also has to come first,
    // because back() on an empty string is undefined.
    if (!base.empty() && base.back() != '/')
        base += '/';
    return base;
}
// The counterpart for addresses to which callers append a path that begins with "/".
std::string WithoutSlash(std::string base) {
    base = core::TrimBlanks(base);
    // Removes every slash at the end, so "host//" becomes "host" and a text of nothing but slashes
    // becomes empty, which the empty test then stops on.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}
} // namespace

// Read from the configuration on each call, so a changed setting counts from the next call on.
// UpdateNEXRADSiteStatus adds "/nexrad_status", which would give a double slash if one were left
// here.
std::string StaticDataHost() {
    return WithoutSlash(Configuration.serviceHosts.StaticData);
}
std::string RadarIndexHost() {
    return WithoutSlash(Configuration.serviceHosts.RadarIndex);
}
// Ends in "/" unless the setting is blank, in which case the result is empty.
std::string ArchiveBucketBase() {
    return WithSlash(Configuration.serviceHosts.NEXRADArchiveBucket);
}
std::string ChunksBucketBase() {
    return WithSlash(Configuration.serviceHosts.NEXRADChunksBucket);
}

// No separator is put between the parts, so DataFolder must already end in one. With an empty
// DataFolder the result is still "Level2/", a relative path, so testing this result for emptiness
// does not reveal a missing data folder.
std::string Level2Folder() {
    return DataFolder + "Level2/";
}

// ---- Sites ----

std::optional<int> SiteIndexOf(std::string_view id) {
    // A plain scan, because the table is not in alphabetical order throughout (TJUA stands before
    // TADW) and a binary search would miss sites. The comparison covers length and case: neither
    // "KAB" nor "kabr" finds KABR.
    for (int i = 0; i < NEXRADRadarSiteCount; ++i)
        if (id == NEXRADRadarSites[i].id)
            return i;
    return std::nullopt;
}

std::string SelectedSiteID() {
    // The setting is read once, so the range test and the lookup use the same value. Index 203 is
    // the last site, RODN; 204 gives the empty string.
    const int idx = Settings.nexradSiteIdx;
    return idx < NEXRADRadarSiteCount ? std::string(NEXRADRadarSites[idx].id) : std::string();
}

bool IsSiteOffline(int siteIdx, int64_t nowUnixSeconds) {
    // Loaded once, so that the test and the lookup below use the same table even if the status
    // task switches the index in between.
    const int table = NEXRADSiteStatusIdx.load();
    // All these tests must pass before the arrays are indexed. A site whose status is unknown is
    // reported as not offline.
    if (!Configuration.radarSites.ShowOfflineSites || table < 0 || table > 1 || siteIdx < 0 ||
        siteIdx >= NEXRADRadarSiteCount)
        return false;
    // Computed in 64 bits, so the subtraction cannot overflow for real times. A stored 0 gives an
    // age of decades and counts as offline; a volume time ahead of the given time gives a negative
    // age and does not.
    const int64_t age = nowUnixSeconds - NEXRADSiteStatus[table][siteIdx].load();
    // The limit is in minutes and is widened before it is multiplied. With a limit of 30, an age
    // of 1800 s is not yet offline and 1801 s is.
    return age > static_cast<int64_t>(Configuration.radarSites.OfflineSiteVolumeAgeMins) * 60;
}

bool ApplySiteStatusBytes(std::string_view bytes) {
    // The file has no header or checksum to test, so its exact length is the only check. A cut-off
    // file or an error page of another length changes nothing.
    if (bytes.size() != NEXRADSiteStatusFileSize)
        return false;
    if (NEXRADSiteStatusIdx.load() < 0)
        NEXRADSiteStatusIdx = 0;
    // Picks the table the index does not point to: 1 when the index is 0, and 0 when it is 1. The
    // choice is made before the loop and kept, so all 204 values land in one table.
    const int target = 1 - NEXRADSiteStatusIdx.load();
    for (int i = 0; i < NEXRADRadarSiteCount; ++i) {
        // Site i takes bytes 4i to 4i + 3; the last site, 203, ends at byte 815, just inside the
        // 816 checked above.
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + 4 * i;
        // Built byte by byte, so the result does not depend on the machine's byte order or on
        // alignment: 00 E1 F5 05 gives 0x05F5E100, or 100000000. Each byte is widened to unsigned
        // first, since shifting a promoted int by 24 could reach the sign bit.
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        NEXRADSiteStatus[target][i].store(static_cast<int32_t>(v));
    }
    // Readers switch to the table just written with this one store.
    NEXRADSiteStatusIdx = target;
    return true;
}

} // namespace nexrad_engine

// Returns quickly, as the download and file work run in a task. The time stamp is read and later
// stored without a lock, so the once-a-minute limit relies on one thread making these calls.
void UpdateNEXRADSiteStatus() {
    using namespace nexrad_engine;
    const uint32_t last = NEXRADSiteStatusLastCheck.load();
    // A stamp of 0 lets the first call through at once. After that a check is due when more than
    // 60000 ms have passed; the wrapping difference keeps this right when the frame clock starts
    // over.
    if (last != 0 && FrameClockSince(last) <= 60000)
        return;
    // Stamped before the download, so that a failed download also waits a minute.
    uint32_t now = FrameClock();
    // A clock reading of exactly 0 is stored as 1, since 0 would mean "never checked" and let the
    // next pass start another task. The one millisecond does not matter.
    NEXRADSiteStatusLastCheck = now == 0 ? 1 : now;
    const std::string url = StaticDataHost() + "/nexrad_status";
    const std::string folder = Level2Folder();
    // The address and folder are captured by value, because the task can outlive this call and its
    // local variables.
    auto task = platform::os::TTask::Create([url, folder] {
        // DataFolder is tested as well because `folder` holds at least "Level2/" even when no data
        // folder is set; without that test the cache would go to a relative path.
        if (folder.empty() || DataFolder.empty())
            return;
        std::error_code ec;
        // The error_code form reports failure without throwing. The result is not examined: if the
        // folder cannot be made, reading the cache file below decides whether there is anything to
        // apply.
        std::filesystem::create_directories(folder, ec);
        const std::string cache = folder + "NS";
        // The outcome is not tested, so whatever the cache file holds afterwards is applied. A
        // copy that is still there from an earlier run can therefore fill the tables when nothing
        // new arrives.
        DownloadFileIfModified(url, cache, "NS");
        std::string bytes;
        if (!core::ReadFileBytes(cache, bytes))
            return;
        // The result can be ignored: bytes of the wrong length leave the tables and the index as
        // they were, and the next check comes after the usual wait.
        ApplySiteStatusBytes(bytes);
    });
    {
        // The task is published before it is started, so SiteStatusTask can return it from the
        // moment it may be running. The inner block releases the lock before Start.
        std::lock_guard lock(StatusTaskLock);
        StatusTask = task;
    }
    task->Start();
}

std::shared_ptr<platform::os::TTask> nexrad_engine::SiteStatusTask() {
    // The pointer is copied under the lock. The caller's copy keeps the task object alive even if
    // a later check replaces StatusTask, so it can still be waited for.
    std::lock_guard lock(StatusTaskLock);
    return StatusTask;
}
