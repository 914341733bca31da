# Every viz4-inspect subcommand that reads archives, shapefiles, tables, Level II volumes, decoded grids,
# flash files, reports or warning texts (the feed subcommands are in tests/hazards/feed_inspect_cut.cmake)
# on a whole real input and on a copy cut to three fifths: the whole one reads as complete and exits 0,
# the cut one says it is not complete (or not readable) and exits non-zero.
# Included by tests/CMakeLists.txt to add the test; run with -P to do it.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(_degrib "")
  if(TARGET degrib)
    set(_degrib "-DDEGRIB=$<TARGET_FILE:degrib>")
  endif()
  # Debian's own python3, which has the netCDF module of scripts/install-deps.
  find_program(VIZ4_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME tools.inspect_exit_status
    COMMAND ${CMAKE_COMMAND} -DINSPECT=$<TARGET_FILE:viz4-inspect> ${_degrib} -DPYTHON=${VIZ4_SYSTEM_PYTHON3}
            -DSOURCE=${CMAKE_SOURCE_DIR} -DFIXTURES=${VIZ4_FIXTURES_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/inspect_exit_status -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(tools.inspect_exit_status PROPERTIES LABELS tools)
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/made)
set(BLOCKGROUPS ${FIXTURES}/gis/pyshp-blockgroups/blockgroups)

# An archive of the real census shapefile under the member names a product uses.
function(pack_shapefile archive base format)
  file(MAKE_DIRECTORY ${WORK}/made/${base})
  foreach(ext shp shx dbf)
    file(COPY_FILE ${BLOCKGROUPS}.${ext} ${WORK}/made/${base}/${base}.${ext})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${WORK}/${archive} --format=${format}
                          ${base}.shp ${base}.shx ${base}.dbf
                  WORKING_DIRECTORY ${WORK}/made/${base} RESULT_VARIABLE packed)
  if(NOT packed EQUAL 0)
    message(FATAL_ERROR "could not pack ${archive}")
  endif()
endfunction()

pack_shapefile(5day_al092022.zip al092022-024_5day_pgn zip)
pack_shapefile(day1otlk-shp.zip day1otlk_cat zip)
pack_shapefile(EXCESSIVERAIN_Day1_latest.zip EXCESSIVERAIN_Day1_latest zip)
pack_shapefile(610temp_latest.zip 610temp_20260101 zip)
pack_shapefile(QPF24hr_Day1_latest.tar QPF24hr_Day1_latest gnutar)
pack_shapefile(DAY1_PSNOW_GT_04_latest.tar DAY1_PSNOW_GT_04_latest gnutar)
file(MAKE_DIRECTORY ${WORK}/shp ${WORK}/shp-cut)
foreach(ext shp shx dbf)
  file(COPY_FILE ${BLOCKGROUPS}.${ext} ${WORK}/shp/blockgroups.${ext})
  file(COPY_FILE ${BLOCKGROUPS}.${ext} ${WORK}/shp-cut/blockgroups.${ext})
endforeach()

# subcommand | option (or -) | whole input | the file the cut copy replaces (- for the input itself)
set(cases
  "nhcshp|-|${WORK}/5day_al092022.zip|-"
  "spcoutlook|-|${WORK}/day1otlk-shp.zip|-"
  "ero|-|${WORK}/EXCESSIVERAIN_Day1_latest.zip|-"
  "cpcoutlook|-|${WORK}/610temp_latest.zip|-"
  "wpcqpf|-|${WORK}/QPF24hr_Day1_latest.tar|-"
  "wpcwinter|-|${WORK}/DAY1_PSNOW_GT_04_latest.tar|-"
  "drought|-|${SOURCE}/tests/models/data/usdm_20260421_current_M.zip|-"
  "shapefile|-|${WORK}/shp/blockgroups.shp|${WORK}/shp-cut/blockgroups.shp"
  "fires|-|${BLOCKGROUPS}.dbf|-"
  "rivergauges|-|${BLOCKGROUPS}.dbf|-"
  "l2|-|${FIXTURES}/nexrad-l2/KDMX20250101_225441_V06|-"
  "metar|-|${FIXTURES}/metar/pyiem/collective.txt|-"
  "text|-|${SOURCE}/tests/hazards/data/warnings/warnings_20210604_21.txt|-")

# The decoder program's grids of a real GRIB file, and the index beside them.
if(DEGRIB)
  file(MAKE_DIRECTORY ${WORK}/grids ${WORK}/grids-cut)
  execute_process(COMMAND ${DEGRIB} ${SOURCE}/tests/models/data/eta.t12z.awip3d24.2004120812.grb -Data -out
                          ${WORK}/grids/eta.dat -Index ${WORK}/grids/eta.ind -msg 0
                  WORKING_DIRECTORY ${WORK}/grids OUTPUT_QUIET)
  file(COPY_FILE ${WORK}/grids/eta.ind ${WORK}/grids-cut/eta.ind)
  list(APPEND cases "degrib|-|${WORK}/grids/eta.dat|${WORK}/grids-cut/eta.dat")
endif()
# The flashes of a real GLM file as an hourly flash file of 16-byte records (position, area, energy,
# id, tenths of a second into the hour), as the static host writes them.
if(PYTHON)
  execute_process(COMMAND ${PYTHON} -c "
import struct, sys, netCDF4
with netCDF4.Dataset(sys.argv[1]) as d:
    v = d.variables
    d.set_auto_maskandscale(False)
    lat, lon = v['flash_lat'][:], v['flash_lon'][:]
    area, energy, ids = v['flash_area'][:], v['flash_energy'][:], v['flash_id'][:]
    offset, product = v['flash_time_offset_of_first_event'][:], int(v['product_time'][...])
    with open(sys.argv[2], 'wb') as out:
        for i in range(d.dimensions['number_of_flashes'].size):
            tenths = ((product - 583776000) * 1000 + int(offset[i]) * 2) // 100
            out.write(struct.pack('<ffHHHH', float(lat[i]), float(lon[i]), int(area[i]) & 0xFFFF,
                                  int(energy[i]) & 0xFFFF, int(ids[i]) & 0xFFFF, tenths))
" ${FIXTURES}/glm/OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc
    ${WORK}/made/F_2018_07_02_04 RESULT_VARIABLE converted)
  if(NOT converted EQUAL 0)
    message(FATAL_ERROR "could not convert the GLM fixture (${converted})")
  endif()
  file(MAKE_DIRECTORY ${WORK}/flashes ${WORK}/flashes-cut)
  file(COPY_FILE ${WORK}/made/F_2018_07_02_04 ${WORK}/flashes/F_2018_07_02_04)
  list(APPEND cases "glm|-|${WORK}/flashes/F_2018_07_02_04|${WORK}/flashes-cut/F_2018_07_02_04")
endif()

include(${SOURCE}/tests/support/inspect_cut.cmake)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 command)
  list(GET parts 1 option)
  list(GET parts 2 file)
  list(GET parts 3 cut)
  if(option STREQUAL "-")
    set(option "")
  endif()
  if(cut STREQUAL "-")
    get_filename_component(name ${file} NAME)
    set(cut ${WORK}/cut-${name})
  endif()
  inspect_whole_and_cut(${INSPECT} ${command} "${option}" ${file} ${cut} "\"complete\":false|\"error\":")
endforeach()
