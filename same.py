import http.client
c=http.client.HTTPConnection("127.0.0.1",18555)
for k in range(30):
    c.request("GET","/Random/Folder%2001/Game%20001.po",headers={"Range":"bytes=512-1023"}); r=c.getresponse(); r.read()
