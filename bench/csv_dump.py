import csv
import io

parts = []
for i in range(1, 200001):
    parts.append('alpha-%d,12345,"quoted, with comma",3.25,beta_gamma_delta,x,%d,"say ""hi""",last_field_here_ok,zeta-%d\n' % (i, i * 7 % 1000, i))
text = "".join(parts)
rows = list(csv.reader(io.StringIO(text)))
out = io.StringIO()
csv.writer(out, lineterminator="\n").writerows(rows)
print(len(out.getvalue()))
