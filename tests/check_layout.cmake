# Fails when the system's code (core/, serial/, console/) includes anything of pc/ other than the
# run-time headers, when a host header shows up outside host/, when pc/ or board/ take up
# threads, or when one of host/'s seams reaches into another it must not know:
#   loop/         knows no other seam: the terminal and the lines are built on it
#   term/         the user's terminal: knows the loop, nothing of the lines or the programs
#   lines/        knows the loop, nothing of the terminal or the programs
#   dorva/        dorva's program: everything but dorva-board's sound back-ends
#   dorva_board/  dorva-board's program: nothing of dorva's terminal, lines or program
# and when curses or the sound libraries are included outside the one seam that links them.
set(failures "")

# forbid(FOLDER REGEX WHY): no file under FOLDER has an #include matching REGEX.
function(forbid folder regex why)
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.?pp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "#include")
    foreach(line ${lines})
      if(line MATCHES "${regex}")
        list(APPEND failures "${f}: ${line} (${why})")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

forbid(host/loop "\"host/(term|lines|dorva|dorva_board)/" "the loop knows no other seam")
forbid(host/term "\"host/(lines|dorva|dorva_board)/" "the terminal knows nothing of the lines")
forbid(host/lines "\"host/(term|dorva|dorva_board)/" "the lines know nothing of the terminal")
forbid(host/dorva "\"host/dorva_board/" "dorva carries no sound back-end")
forbid(host/dorva_board "\"host/(term|lines|dorva)/" "dorva-board is a program of its own")
foreach(folder core serial console pc board host/loop host/lines host/dorva host/dorva_board)
  forbid(${folder} "<(ncursesw/)?(curses|ncurses|term)\\.h>" "curses is the terminal's")
endforeach()
foreach(folder core serial console pc board host/loop host/term host/lines host/dorva)
  forbid(${folder} "<(sndfile|portaudio)\\.h>" "the sound back-ends are dorva-board's")
endforeach()
file(GLOB_RECURSE system_files ${ROOT}/core/*.?pp ${ROOT}/serial/*.?pp ${ROOT}/console/*.?pp)
foreach(f ${system_files})
  file(STRINGS ${f} lines REGEX "#include")
  foreach(line ${lines})
    if(line MATCHES "\"pc/" AND NOT line MATCHES "\"pc/runtime/")
      list(APPEND failures "${f}: ${line}")
    endif()
    if(line MATCHES "<(termios|curses|ncurses|unistd|fcntl|poll|signal)\\.h>")
      list(APPEND failures "${f}: ${line}")
    endif()
  endforeach()
endforeach()
file(GLOB_RECURSE pc_files ${ROOT}/pc/*.?pp ${ROOT}/board/*.?pp)
foreach(f ${pc_files})
  file(STRINGS ${f} lines REGEX "#include")
  foreach(line ${lines})
    if(line MATCHES "<(termios|curses|ncurses|ncursesw/curses)\\.h>")
      list(APPEND failures "${f}: ${line}")
    endif()
    # The machine runs on the program's one thread; the virtual PC's baton is test support.
    if(line MATCHES "<(thread|mutex|condition_variable)>")
      list(APPEND failures "${f}: ${line}")
    endif()
  endforeach()
endforeach()
if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "Includes that cross the layout:\n${text}")
endif()
message(STATUS "layout ok")
