#!/usr/bin/env python3
# Records what OpenSSL's s_server sends in one TLS 1.0 handshake with
# s_client, as a seed of the tls_records fuzz target:
#   python3 record_flight.py OUTPUT CERT KEY CIPHER [s_server options]
# Run it in a folder holding ca.pem (the authority of CERT, also in this
# folder for the target) and, for -Verify, rsa.pem/rsa.key as the client's.
# The seeds were made with an RSA and a P-256 certificate for "localhost"
# carrying serverAuth, signed by that authority (its key was not kept).
import socket, subprocess, sys, threading, time, os
name, cert, key, cipher, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
def free():
    s=socket.socket(); s.bind(('127.0.0.1',0)); p=s.getsockname()[1]; s.close(); return p
sp, pp = free(), free()
srv = subprocess.Popen(['openssl','s_server','-accept',f'127.0.0.1:{sp}','-cert',cert,'-key',key,'-tls1','-cipher',cipher+':@SECLEVEL=0','-naccept','1','-rev']+extra, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
for _ in range(100):
    try: socket.create_connection(('127.0.0.1',sp)).close(); break
    except OSError: time.sleep(0.05)
# s_server with -naccept 1 took our probe; restart
srv.kill(); srv.wait()
srv = subprocess.Popen(['openssl','s_server','-accept',f'127.0.0.1:{sp}','-cert',cert,'-key',key,'-tls1','-cipher',cipher+':@SECLEVEL=0','-naccept','1','-rev']+extra, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
time.sleep(0.5)
ls = socket.socket(); ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); ls.bind(('127.0.0.1',pp)); ls.listen(1)
out = bytearray()
def serve():
    c,_ = ls.accept(); s = socket.create_connection(('127.0.0.1',sp))
    def pump(a,b,rec):
        while True:
            try: d=a.recv(65536)
            except OSError: d=b''
            if not d:
                try: b.shutdown(socket.SHUT_WR)
                except OSError: pass
                return
            if rec: out.extend(d)
            b.sendall(d)
    t=threading.Thread(target=pump,args=(s,c,True)); t.start(); pump(c,s,False); t.join()
th=threading.Thread(target=serve); th.start()
cli = subprocess.run(['openssl','s_client','-connect',f'127.0.0.1:{pp}','-tls1','-cipher',cipher+':@SECLEVEL=0','-CAfile','ca.pem'] + (['-cert','rsa.pem','-key','rsa.key'] if '-Verify' in extra else []), input=b'hello\n', stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
th.join(timeout=5); srv.kill()
open(name,'wb').write(out); print(name, len(out), cli.stdout.decode(errors='replace').count('Cipher is'))
