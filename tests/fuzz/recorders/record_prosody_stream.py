#!/usr/bin/env python3
# Records what a real Prosody (plain stream, in-band registration, legacy
# login, a ping, two push messages from a second account) sends to each
# client, as seeds of the xmpp_stream fuzz target. Run it in an empty
# folder; it writes out_register, out_device, out_sender. A seed is one
# cut byte (see xmpp_stream.cpp) followed by such a recording.
import socket, subprocess, time, os, sys
base=os.getcwd()
s=socket.socket(); s.bind(('127.0.0.1',0)); port=s.getsockname()[1]; s.close()
open('prosody.cfg.lua','w').write(f'''run_as_root = true
pidfile = "{base}/prosody.pid"
data_path = "{base}/data"
interfaces = {{ "127.0.0.1" }}
c2s_ports = {{ {port} }}
network_settings = {{ nagle = false }}
log = {{ {{ levels = {{ min = "info" }}, to = "file", filename = "{base}/prosody.log" }} }}
modules_enabled = {{ "roster"; "disco"; "ping"; "register"; "legacyauth"; }}
modules_disabled = {{ "s2s"; "s2s_auth_certs"; "offline" }}
allow_registration = true
min_seconds_between_registrations = 0
authentication = "internal_plain"
c2s_require_encryption = false
allow_unencrypted_plain_auth = true
VirtualHost "127.0.0.1"
''')
p=subprocess.Popen(['prosody','-F','--config',base+'/prosody.cfg.lua'])
for _ in range(200):
    try: socket.create_connection(('127.0.0.1',port)).close(); break
    except OSError: time.sleep(0.05)
def conn(): 
    c=socket.create_connection(('127.0.0.1',port)); c.settimeout(0.7); return c
def rx(c):
    out=b''
    try:
        while True:
            d=c.recv(65536)
            if not d: break
            out+=d
    except socket.timeout: pass
    return out
H=b"<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' to='127.0.0.1' version='1.0'>"
rec={}
def session(user, steps, name):
    c=conn(); got=b''
    c.sendall(H); got+=rx(c)
    for st in steps:
        c.sendall(st.replace(b'USER',user)); got+=rx(c)
    rec[name]=(c,got)
    return c
reg=lambda: b"<iq type='get' id='r1'><query xmlns='jabber:iq:register'/></iq><iq type='set' id='r2'><query xmlns='jabber:iq:register'><username>USER</username><password>pw1</password></query></iq>"
auth=b"<iq type='get' id='a1'><query xmlns='jabber:iq:auth'><username>USER</username></query></iq><iq type='set' id='a2'><query xmlns='jabber:iq:auth'><username>USER</username><password>pw1</password><resource>portal</resource></query></iq><presence/>"
dev=session(b'device1',[reg(),b'</stream:stream>'],'register')
dev=session(b'pushsvc',[reg(),b'</stream:stream>'],'register2')
d=session(b'device1',[auth, b"<iq type='get' id='p1' to='127.0.0.1'><ping xmlns='urn:xmpp:ping'/></iq>", b"<iq type='set' id='bad'><query xmlns='jabber:iq:auth'><username>x</username></query></iq>"],'device')
s_=session(b'pushsvc',[auth],'sender')
msg="<message to='device1@127.0.0.1/portal' id='m-1'><subjecttype>1</subjecttype><type>1</type><title>演示通知</title><body>推送通道已连接，这是一条演示通知。</body><pushtime>1765600000000</pushtime><sendTarget>ALL</sendTarget><namecode>device1</namecode><pkid>4b1c0d9e-5f7a-4c1e-9d2b-0a1b2c3d4e5f</pkid><request xmlns='urn:xmpp:receipts'/></message>"
msg2="<message to='device1@127.0.0.1/portal' id='m-2'><subjecttype>2</subjecttype><type>1</type><appid>demo.bill</appid><title>演示消息</title><body>应用已安装 &amp; &lt;ok&gt;</body><pushtime>1765600001000</pushtime><sendTarget>ALL</sendTarget><namecode>device1</namecode><pkid>9f8e7d6c-5b4a-4321-8765-0fedcba98765</pkid></message>"
s_.sendall(msg.encode()+msg2.encode()); rx(s_)
dc,got=rec['device']; got+=rx(dc)
dc.sendall(b"</stream:stream>"); got+=rx(dc)
rec['device']=(dc,got)
for k,(c,g) in rec.items():
    open('out_'+k,'wb').write(g); print(k,len(g))
p.terminate(); p.wait()
