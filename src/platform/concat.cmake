# cmake -DOUT=file -DIN="a;b;..." -P concat.cmake: writes the inputs one after the other.
file(WRITE ${OUT} "")
foreach(f IN LISTS IN)
  file(READ ${f} text)
  file(APPEND ${OUT} "${text}")
endforeach()
