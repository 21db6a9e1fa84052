# Fails when the system's code (core/, serial/, console/) includes anything of pc/ other than the
# run-time headers, when a host header shows up outside host/, when pc/ or board/ take up
# threads, or when one of host/'s seams reaches into another it must not know:
#   loop/         knows no other seam: the terminal and the lines are built on it
#   term/         the user's terminal: knows the loop, nothing of the lines or the programs
#   ports/        the ports' environment: knows the loop, nothing of the lines, terminal, programs
#   telnet/       the telnet protocol without I/O: knows no host seam at all
#   lines/        knows the loop, the ports and telnet, nothing of the terminal or the programs
#   dorva/        dorva's program: everything but dorva-board's sound back-ends
#   dorva_board/  dorva-board's program: nothing of dorva's terminal, lines or program
# and when curses or the sound libraries are included outside the one seam that links them.
set(failures "")

# forbid(FOLDER REGEX WHY [ALLOWED]): no file under FOLDER has an #include matching REGEX (other
# than one matching ALLOWED).
function(forbid folder regex why)
  set(allowed "${ARGV3}")
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.?pp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "#include")
    foreach(line ${lines})
      if(line MATCHES "${regex}" AND NOT (allowed AND line MATCHES "${allowed}"))
        list(APPEND failures "${f}: ${line} (${why})")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

forbid(host/loop "\"host/(term|lines|dorva|dorva_board)/" "the loop knows no other seam")
forbid(host/term "\"host/(lines|dorva|dorva_board)/" "the terminal knows nothing of the lines")
forbid(host/ports "\"host/(term|lines|dorva|dorva_board)/" "the ports' environment knows no line")
forbid(host/telnet "\"host/" "the telnet protocol does no I/O" "\"host/telnet/")
forbid(host/telnet "<(termios|unistd|fcntl|poll|sys/socket)\\.h>" "the telnet protocol does no I/O")
forbid(host/lines "\"host/(term|dorva|dorva_board)/" "the lines know nothing of the terminal")
forbid(host/dorva "\"host/dorva_board/" "dorva carries no sound back-end")
forbid(host/dorva_board "\"host/(term|lines|ports|telnet|dorva)/" "dorva-board is a program of its own")
foreach(folder core serial console pc board host/loop host/ports host/lines host/dorva host/dorva_board)
  forbid(${folder} "<(ncursesw/)?(curses|ncurses|term)\\.h>" "curses is the terminal's")
endforeach()
foreach(folder core serial console pc board host/loop host/term host/ports host/lines host/dorva)
  forbid(${folder} "<(sndfile|portaudio)\\.h>" "the sound back-ends are dorva-board's")
endforeach()
foreach(folder core serial console)
  forbid(${folder} "\"pc/" "the system reaches the machine only through the run-time calls"
         "\"pc/runtime/")
  forbid(${folder} "<(termios|curses|ncurses|unistd|fcntl|poll|signal)\\.h>"
         "the system sees no host header")
endforeach()
foreach(folder pc board)
  forbid(${folder} "<(termios|curses|ncurses|ncursesw/curses)\\.h>" "no host terminal here")
  # The machine runs on the program's one thread; the virtual PC's baton is test support.
  forbid(${folder} "<(thread|mutex|condition_variable)>" "the machine has one thread")
endforeach()
# Each of host/'s folders stays small enough to read as one seam.
foreach(folder host/loop host/term host/ports host/telnet host/lines host/dorva host/dorva_board)
  file(GLOB sources ${ROOT}/${folder}/*.?pp)
  list(LENGTH sources count)
  if(count GREATER 24)
    list(APPEND failures "${folder}: ${count} source files (at most 24: split the seam)")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "Includes that cross the layout:\n${text}")
endif()
message(STATUS "layout ok")
