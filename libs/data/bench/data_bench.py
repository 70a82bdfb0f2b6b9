#!/usr/bin/env python3
"""Python's json and xml.etree on the documents written by data_bench:
   data_bench.py DIR [RUNS]
Prints "operation milliseconds" lines: the median of RUNS runs (default 5)
of 20 documents each, in CPU ms per document (the machine may be shared)."""
import json
import statistics
import sys
import time
import xml.etree.ElementTree as ET


def per_document(runs, work):
    times = []
    for _ in range(runs):
        t0 = time.process_time()
        for _ in range(20):
            work()
        times.append((time.process_time() - t0) * 1000 / 20)
    return statistics.median(times)


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with open(folder + "/json_response.json", "rb") as f:
        json_text = f.read()
    with open(folder + "/params.xml", "rb") as f:
        xml_text = f.read()
    document = json.loads(json_text)
    root = ET.fromstring(xml_text)
    print("json_parse %.3f" % per_document(runs, lambda: json.loads(json_text)))
    print("json_write %.3f" % per_document(runs, lambda: json.dumps(document, indent="\t", ensure_ascii=False)))
    print("xml_parse %.3f" % per_document(runs, lambda: ET.fromstring(xml_text)))
    print("xml_write %.3f" % per_document(runs, lambda: ET.tostring(root, encoding="UTF-8")))


if __name__ == "__main__":
    main()
