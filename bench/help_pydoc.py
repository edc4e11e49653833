# The nearest python3 task to help_strings.kel: the plain-text help of every builtin
# function, ten rounds. Its checksum differs (other functions, other texts): bench/help
# prints the two times side by side.
import builtins
import pydoc

names = [n for n in dir(builtins) if callable(getattr(builtins, n))]
total = 0
for _ in range(10):
    for n in names:
        total += len(pydoc.render_doc(getattr(builtins, n), renderer=pydoc.plaintext))
print(len(names))
print(total)
